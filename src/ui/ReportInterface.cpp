/*
 * Keeps a mutex-guarded tally of module uses beside the start-up values. Callers reach it through
 * ReportInterface(), which picks the replacement instance if one is set and the built-in one
 * otherwise.
 */
#include "ReportInterface.h"

#include <atomic>

namespace palaver {

void CReportInterface::Init(int nProductNumber, const std::string& strVersion, int nIntervalMs)
{
    std::lock_guard lock(m_mutex);
    m_bInit = true;
    m_nProduct = nProductNumber;
    m_strVersion = strVersion;
    m_nInterval = nIntervalMs;
}

void CReportInterface::AddModuleCount(int nModule)
{
    std::lock_guard lock(m_mutex);
    // A module's first report creates its entry at 0, so it then reads 1; Init need not have run.
    ++m_counts[nModule];
}

bool CReportInterface::IsInitialised() const
{
    std::lock_guard lock(m_mutex);
    return m_bInit;
}

int CReportInterface::ProductNumber() const
{
    std::lock_guard lock(m_mutex);
    return m_nProduct;
}

std::string CReportInterface::Version() const
{
    std::lock_guard lock(m_mutex);
    return m_strVersion;
}

int CReportInterface::IntervalMs() const
{
    std::lock_guard lock(m_mutex);
    return m_nInterval;
}

int CReportInterface::ModuleCount(int nModule) const
{
    std::lock_guard lock(m_mutex);
    // find, unlike operator[], adds no entry for a module that was never reported.
    auto it = m_counts.find(nModule);
    return it == m_counts.end() ? 0 : it->second;
}

std::map<int, int> CReportInterface::Counts() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so callers can iterate it while counting goes on.
    return m_counts;
}

void CReportInterface::Reset()
{
    std::lock_guard lock(m_mutex);
    m_bInit = false;
    m_nProduct = m_nInterval = 0;
    m_strVersion.clear();
    m_counts.clear();
}

namespace {
CReportInterface g_builtIn;
std::atomic<CReportInterface*> g_current{nullptr};
} // namespace

CReportInterface& ReportInterface()
{
    CReportInterface* current = g_current.load();
    return current ? *current : g_builtIn;
}

void SetReportInterface(CReportInterface* instance)
{
    // Only the pointer is stored: the instance must outlive its use here, and counts are not
    // carried over.
    g_current.store(instance);
}

} // namespace palaver
