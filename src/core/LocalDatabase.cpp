/*
 * Makes, hands out, swaps and destroys the one holder of the database connections, kept in an
 * atomic pointer. GetInstance needs no lock once the holder exists. DestroyInstance and
 * ReplaceInstance take the old holder out with a single exchange, so just one caller comes to own
 * it.
 */
#include "LocalDatabase.h"

#include <cstdlib>

namespace palaver {

CSpinCriticalSection g_csLocalDatabase;
std::atomic<Database*> g_pImageDb{nullptr};

namespace {

std::atomic<CLocalDatabase*> s_pInstance{nullptr};
bool s_bExitHandlerRegistered = false; // guarded by g_csLocalDatabase

void DestroyAtExit()
{
    CLocalDatabase::DestroyInstance();
}

} // namespace

CLocalDatabase::CLocalDatabase()
    : pConfDB(std::make_unique<Database>()), pDataDB(std::make_unique<Database>())
{
}

CLocalDatabase::~CLocalDatabase()
{
    CloseAll();
}

CLocalDatabase* CLocalDatabase::GetInstance()
{
    if (CLocalDatabase* instance = s_pInstance.load(std::memory_order_acquire))
        return instance;
    CScopedLock lock(g_csLocalDatabase);
    // Looked at again under the lock: two threads can both find null above, and the second must
    // use the holder the first one made.
    if (CLocalDatabase* instance = s_pInstance.load(std::memory_order_acquire))
        return instance;
    auto* instance = new CLocalDatabase(); // owned through s_pInstance, freed by DestroyInstance
    if (!s_bExitHandlerRegistered) {
        std::atexit(DestroyAtExit);
        s_bExitHandlerRegistered = true;
    }
    s_pInstance.store(instance, std::memory_order_release);
    return instance;
}

void CLocalDatabase::DestroyInstance()
{
    // Declared outside the locked block so that the databases are closed after the lock is let go.
    std::unique_ptr<CLocalDatabase> old;
    {
        CScopedLock lock(g_csLocalDatabase);
        old.reset(s_pInstance.exchange(nullptr, std::memory_order_acq_rel));
    }
    // The destructor closes pConfDB, then pDataDB.
}

std::unique_ptr<CLocalDatabase> CLocalDatabase::ReplaceInstance(std::unique_ptr<CLocalDatabase> instance)
{
    CScopedLock lock(g_csLocalDatabase);
    if (!s_bExitHandlerRegistered) {
        std::atexit(DestroyAtExit);
        s_bExitHandlerRegistered = true;
    }
    return std::unique_ptr<CLocalDatabase>(
        s_pInstance.exchange(instance.release(), std::memory_order_acq_rel));
}

void CLocalDatabase::CloseAll()
{
    pConfDB->Close();
    pDataDB->Close();
}

} // namespace palaver
