#pragma once
// The usage counter: features report their use by module number. Counts stay in the process (nothing
// is sent anywhere); they can be read back for tests and diagnostics.

#include <map>
#include <mutex>
#include <string>

namespace palaver {

class CReportInterface
{
public:
    void Init(int nProductNumber, const std::string& strVersion, int nIntervalMs);
    void AddModuleCount(int nModule);

    bool IsInitialised() const;
    int ProductNumber() const;
    std::string Version() const;
    int IntervalMs() const;
    int ModuleCount(int nModule) const;
    std::map<int, int> Counts() const;
    void Reset();

private:
    mutable std::mutex m_mutex;
    bool m_bInit = false;
    int m_nProduct = 0;
    std::string m_strVersion;
    int m_nInterval = 0;
    std::map<int, int> m_counts;
};

// The process-wide counter. SetReportInterface replaces it (tests); null restores the built-in one.
CReportInterface& ReportInterface();
void SetReportInterface(CReportInterface* instance);

} // namespace palaver
