#pragma once
// Reads the service's JSON answers into result codes, keys, records and numbers.
//
// Every parser returns 0, or 1 with the text of what was missing or of the wrong type in errorinfo.
// Texts come back as the service sent them (narrow); the list records are widened.

#include "stowcrate/FileStorage.h"

#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace stowcrate {

class CJsonHelper
{
public:
    CJsonHelper();
    CJsonHelper(const CJsonHelper&) = delete;
    CJsonHelper& operator=(const CJsonHelper&) = delete;
    ~CJsonHelper();

    int ParseResponse(const std::string& answer, int& result, std::string& errorinfo);
    int ParseLoginResponse(const std::string& answer, int& result, std::string& uid, std::string& sid,
                           std::string& errorinfo);
    int ParseUploadResponse(const std::string& answer, int& result, std::string& key, uint32_t& size,
                            std::string& errorinfo);
    int ParseEmoticonList(const std::string& answer, int& result, std::vector<EmoticonInfo>& vecEmoticonList,
                          std::string& errorinfo);
    int ParseLargeFileList(const std::string& answer, int& result, std::vector<LargeFileInfo>& vecLargeFileList,
                           std::string& errorinfo);
    int ParseLargeDepotInfo(const std::string& answer, int& result, double& fTotalSpace, double& fTotalSize,
                            double& fFreeSpace, std::string& errorinfo);

private:
    int ReadRoot(const std::string& answer, int& result, std::string& errorinfo);
    int ReadFailure(int result, std::string& errorinfo);
    int Fail(std::string& errorinfo, std::string text);

    std::unique_ptr<Json::Value> m_root;
};

} // namespace stowcrate
