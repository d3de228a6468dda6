// The offline page builder: a fetched topic page built by each shipped content rule into its page
// template, its pictures registered, and the cache path of every picture source worked out.
//
// Input: a picture source (also read as the answer's Content-Type header), a line feed, the
// topic's path on its site, a line feed, the page bytes.
// Properties: every picture address is an http or https address, and every picture path lies
// strictly inside the cache folder.

#include "FuzzSupport.h"

#include "AsciiText.h"
#include "CacheFiles.h"
#include "ContentProcess.h"
#include "Database.h"

#include <cstdlib>

namespace palaver {
namespace {

// The content rules of the shipped sites, with the picture queue stopped: the pictures a page
// names are worked out and then dropped, never fetched.
class Builder
{
public:
    Builder()
    {
        Database conf;
        fuzz::Require(conf.Open(fuzz::ShippedConfDatabase()), "the build tree's conf.db opens");
        m_process.SetTemplateFolder(fuzz::ShippedTemplateFolder());
        m_process.LoadContentConf(conf);
        fuzz::Require(!m_process.lstContentRules.empty(), "the shipped conf.db holds content rules");
        m_process.workQueue.Stop();
    }

    CContentProcess& Process() { return m_process; }

private:
    CContentProcess m_process;
};

// The img sources of a page, as a browser reads them well enough: each src= value.
std::vector<std::string> PictureSources(const std::string& page)
{
    std::vector<std::string> sources;
    for (size_t at = page.find("src="); at != std::string::npos && sources.size() < 64; at = page.find("src=", at + 4)) {
        size_t begin = at + 4;
        if (begin < page.size() && (page[begin] == '"' || page[begin] == '\''))
            ++begin;
        const size_t end = page.find_first_of("\"' >\t\r\n", begin);
        sources.push_back(page.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    }
    return sources;
}

void RequirePictureInside(const std::string& source, const std::string& pageAddress, const std::string& cacheFolder)
{
    for (const bool gbk : {true, false}) {
        const std::string address = ResolvePictureAddress(source, pageAddress, gbk);
        if (address.empty())
            continue;
        const std::string scheme = ToLower(address.substr(0, 8));
        const bool web = scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0;
        fuzz::Require(web, "a picture address is an http or https address");
        if (const auto path = PictureCachePath(cacheFolder, address))
            fuzz::Require(fuzz::TextIsStrictlyInside(*path, cacheFolder), "a picture path lies inside the cache folder");
    }
}

} // namespace
} // namespace palaver

using namespace palaver;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The program's home (and so its cache folder) lies in the scratch folder.
    setenv("PALAVERDESK_HOME", (fuzz::ScratchFolder() / "home").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Builder builder;
    static const std::string cacheFolder = CacheFolderText();

    const auto fields = fuzz::SplitFields(data, size, 3);
    const std::string source(fields[0]);
    const std::string url(fields[1]);
    for (const auto& rule : builder.Process().lstContentRules) {
        const std::string& host = rule->forum_url;
        const std::string pageAddress = PageAddress(host, url);
        RequirePictureInside(source, pageAddress, cacheFolder);

        std::string page(fields[2]);
        BuildLocalPage(page, builder.Process(), host, url, source);
        for (const std::string& pictureSource : PictureSources(page))
            RequirePictureInside(pictureSource, pageAddress, cacheFolder);
        QueuePictures(host, url, builder.Process(), page, false);
    }
    // A site without a rule: the page kept as fetched, in the charset its header names.
    std::string kept(fields[2]);
    BuildLocalPage(kept, builder.Process(), "http://no-rule.test", url, source);
    return 0;
}
