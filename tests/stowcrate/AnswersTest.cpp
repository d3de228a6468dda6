// JSON answers of the service and file checksums.

#include "Checksum.h"
#include "JsonHelper.h"
#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace palaver::test {
namespace {

using stowcrate::CJsonHelper;

// The return value says whether the answer could be read, not whether the service agreed: result
// 403 returns 0. A result of 200 also requires a text errorinfo; without one the call returns 1
// but still hands out the 200.
TEST(JsonAnswers, PlainAndUploadAnswers)
{
    struct Row
    {
        const char* answer;
        int rc;
        int result;
        // Either the service's own text or, when reading fails, the parser's message. A result
        // that is absent, null, a string or too large for an int, such as 1e40, gives the same
        // message.
        const char* errorinfo;
    } rows[] = {
        {R"({"result":200,"errorinfo":"ok"})", 0, 200, "ok"},
        {R"({"result":200})", 1, 200, "get errorinfo error"},
        {R"({"result":200,"errorinfo":5})", 1, 200, "get errorinfo error"},
        {R"({"errorinfo":""})", 1, 505, "get result error"},
        {R"({"result":null,"errorinfo":""})", 1, 505, "get result error"},
        {R"({"result":"200","errorinfo":""})", 1, 505, "get result error"},
        {R"({"result":1e40,"errorinfo":""})", 1, 505, "get result error"},
        {R"([1,2])", 1, 505, "get result error"},
        {"not json", 1, 505, "parse json error"},
        {"", 1, 505, "parse json error"},
        {R"({"result":403})", 0, 403, ""},  // a failure answer needs no further key
        {R"(/* note */ {"result":500,"errorinfo":"busy"})", 0, 500, "busy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        // A new parser for each row keeps one answer from influencing the next.
        CJsonHelper json;
        // Starting at 505 makes it visible when no result was taken from the answer.
        int result = 505;
        std::string errorinfo;
        EXPECT_EQ(json.ParseResponse(row.answer, result, errorinfo), row.rc);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(errorinfo, row.errorinfo);
    }
    CJsonHelper json;
    int result = 0;
    std::string key, errorinfo;
    // 9 is a marker: finding 0 afterwards proves that the call wrote the size.
    uint32_t size = 9;
    // An upload answer without fsize succeeds with size 0; a negative size is not a size.
    EXPECT_EQ(json.ParseUploadResponse(R"({"result":200,"fkey":"k1","errorinfo":""})", result, key, size, errorinfo), 0);
    EXPECT_EQ(key, "k1");
    EXPECT_EQ(size, 0u);
    // Set again because the call above already left 0, which would hide a size that was not
    // written.
    size = 9;
    EXPECT_EQ(json.ParseUploadResponse(R"({"result":200,"fkey":"k2","fsize":-4,"errorinfo":""})", result, key, size, errorinfo), 0);
    EXPECT_EQ(size, 0u);
    // The key must be a string; the number 7 is refused rather than converted.
    EXPECT_EQ(json.ParseUploadResponse(R"({"result":200,"fkey":7,"errorinfo":""})", result, key, size, errorinfo), 1);
    EXPECT_EQ(errorinfo, "get fkey error");
}

// Null elements are skipped, while an incomplete one stops the list with an error that names the
// missing key.
TEST(JsonAnswers, ListsKeepCompleteElementsInOrder)
{
    struct Row
    {
        const char* answer;
        int rc;
        // Elements kept even when the call fails: if the second of two lacks fname, rc is 1 and
        // the first is still in the list. Four elements of which two are null give 2.
        size_t count;
        const char* errorinfo;
    } rows[] = {
        {R"({"result":200,"errorinfo":"","files":[]})", 0, 0, ""},
        {R"({"result":200,"errorinfo":"","files":{}})", 1, 0, "get files error, it is not an array."},
        {R"({"result":200,"errorinfo":""})", 1, 0, "get files error, it is not an array."},
        {R"({"result":200,"errorinfo":"","files":[null,{"fkey":"a","fname":"x","fsize":1},null,{"fkey":"b","fname":"y","fsize":2}]})", 0, 2, ""},
        {R"({"result":200,"errorinfo":"","files":[{"fkey":"a","fname":"x","fsize":1},{"fkey":"b","fsize":2}]})", 1, 1, "get emotion_file[\"fname\"] error"},
        {R"({"result":200,"errorinfo":"","files":[{"fkey":"a","fname":"x","fsize":"1"}]})", 1, 0, "get emotion_file[\"fsize\"] error"},
        {R"({"result":200,"errorinfo":"","files":[5]})", 1, 0, "get emotion_file[\"fkey\"] error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        CJsonHelper json;
        int result = 505;
        std::string errorinfo;
        std::vector<stowcrate::EmoticonInfo> list;
        EXPECT_EQ(json.ParseEmoticonList(row.answer, result, list, errorinfo), row.rc);
        EXPECT_EQ(list.size(), row.count);
        EXPECT_EQ(errorinfo, row.errorinfo);
        // A single row yields two elements, so these values belong to it; they show that skipping
        // nulls keeps the order.
        if (row.count == 2) {
            EXPECT_EQ(list[0].szFileKey, "a");
            EXPECT_EQ(list[1].szFileName, "y");
            EXPECT_EQ(list[1].dwFileSize, 2u);
        }
    }
    // Large-file list: every key, texts widened from the service's code page.
    const std::string gbkName = "\xD6\xD0\xCE\xC4.txt";  // two Chinese characters in GBK
    // The GBK bytes go into the JSON text unescaped, so the parser has to accept text that is not
    // valid UTF-8.
    const std::string answer = R"({"result":200,"errorinfo":"","files":[{"fkey":"k","fname":")" + gbkName
                               + R"(","fsize":4294967295,"fmd5":"m","fsha1":"s","createtime":"2024-01-02 03:04:05","finish":1,"leftminute":-5}]})";
    CJsonHelper json;
    int result = 0;
    std::string errorinfo;
    std::vector<stowcrate::LargeFileInfo> files;
    ASSERT_EQ(json.ParseLargeFileList(answer, result, files, errorinfo), 0) << errorinfo;
    ASSERT_EQ(files.size(), 1u);
    // Each two-byte GBK character becomes three bytes of UTF-8: D6 D0 turns into E4 B8 AD and CE
    // C4 into E6 96 87.
    EXPECT_EQ(files[0].szFileName, "\xE4\xB8\xAD\xE6\x96\x87.txt");
    // The largest 32-bit unsigned value, which would not fit a signed int.
    EXPECT_EQ(files[0].dwFileSize, 4294967295u);
    // Unlike a file size, the remaining minutes may be negative and are kept as sent.
    EXPECT_EQ(files[0].nLeftMinute, -5);
    EXPECT_EQ(files[0].szCreateTime, "2024-01-02 03:04:05");
    files.clear();
    // Only leftminute is left out, which shows that even the last key is required.
    EXPECT_EQ(json.ParseLargeFileList(R"({"result":200,"errorinfo":"","files":[{"fkey":"k","fname":"n","fsize":1,"fmd5":"m","fsha1":"s","createtime":"t","finish":1}]})",
                                      result, files, errorinfo), 1);
    EXPECT_EQ(errorinfo, "get file[\"leftminute\"] error");
}

TEST(JsonAnswers, LoginAndSpaceSummary)
{
    CJsonHelper json;
    int result = 0;
    std::string uid, sid, errorinfo;
    EXPECT_EQ(json.ParseLoginResponse(R"({"result":200,"uid":"u","sid":"s","errorinfo":""})", result, uid, sid, errorinfo), 0);
    EXPECT_EQ(uid, "u");
    EXPECT_EQ(sid, "s");
    EXPECT_EQ(json.ParseLoginResponse(R"({"result":200,"uid":"u","errorinfo":""})", result, uid, sid, errorinfo), 1);
    EXPECT_EQ(errorinfo, "get sid error");
    // sid held "s" from the first call. A failed login answer empties it, so the caller is not
    // left with an old session id.
    EXPECT_EQ(sid, "");
    double space = 0, size = 0, free = 0;
    // The three numbers come out in the order totalspace, totalsize, freespace. An integer such as
    // 10 is accepted for a double, but the string "10" below is not.
    EXPECT_EQ(json.ParseLargeDepotInfo(R"({"result":200,"uid":"u","totalspace":10,"totalsize":2.5,"freespace":7.5,"errorinfo":""})",
                                       result, space, size, free, errorinfo), 0);
    // Exact comparison works here because 10, 2.5 and 7.5 have exact binary forms.
    EXPECT_EQ(space, 10.0);
    EXPECT_EQ(size, 2.5);
    EXPECT_EQ(free, 7.5);
    EXPECT_EQ(json.ParseLargeDepotInfo(R"({"result":200,"uid":"u","totalspace":"10","totalsize":2.5,"freespace":7.5,"errorinfo":""})",
                                       result, space, size, free, errorinfo), 1);
    EXPECT_EQ(errorinfo, "get totalspace error");
}

TEST(FileChecksum, KnownDigestsAndUnreadableFiles)
{
    TempDir dir;
    struct Row
    {
        // Serves as the trace label and as the file name in the temporary folder.
        const char* name;
        std::string bytes;
        const char* md5;
        const char* sha1;
    } rows[] = {
        // Test values of RFC 1321 and FIPS 180 and the digests of no bytes.
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        // One million "a": spans the reader's buffers.
        {"million a", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is read.
        std::ofstream(dir / row.name, std::ios::binary) << row.bytes;
        stowcrate::FileChecksum checksum;
        ASSERT_EQ(stowcrate::CalcFileChecksum(dir / row.name, checksum), 0);
        EXPECT_EQ(checksum.size, row.bytes.size());
        EXPECT_EQ(checksum.md5, row.md5);
        EXPECT_EQ(checksum.sha1, row.sha1);
    }
    stowcrate::FileChecksum untouched;
    // A marker to show that a failed call leaves the caller's checksum alone.
    untouched.md5 = "before";
    EXPECT_EQ(stowcrate::CalcFileChecksum(dir / "missing", untouched), 1);
    // A folder exists but has no bytes to read, and is refused just like a missing file.
    EXPECT_EQ(stowcrate::CalcFileChecksum(dir.Path(), untouched), 1);
    EXPECT_EQ(untouched.md5, "before");
}

} // namespace
} // namespace palaver::test
