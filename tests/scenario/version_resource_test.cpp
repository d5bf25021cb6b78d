// The built DLL's version resource, read back the way Windows Explorer and
// installers read it, against the version the project declares
// (KORVAT_VERSION, from CMake).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads the version resource from the DLL file on disk, without loading the DLL, and compares it
// with the project version. SetUp fetches the whole block once per test; the queries then return
// pointers into that block, so it must stay alive and unmoved while they are in use.
std::vector<char> versionInfo() {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(KORVAT_PLUGIN_PATH, &ignored);
    if (size == 0) return {};
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(KORVAT_PLUGIN_PATH, 0, size, block.data())) return {};
    return block;
}

// One string of the U.S. English, Unicode table the resource declares.
std::string stringValue(std::vector<char>& block, const char* name) {
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    // Will point into the block, not to memory of its own; the returned string is a copy.
    void* value = nullptr;
    UINT length = 0;
    // A placeholder text makes a missing entry fail the comparison with a readable message.
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || value == nullptr) return "(missing)";
    return std::string(static_cast<const char*>(value));
}

class VersionResource : public ::testing::Test {
protected:
    void SetUp() override {
        block = versionInfo();
        // An empty block stops the test before any query runs on it.
        ASSERT_FALSE(block.empty()) << KORVAT_PLUGIN_PATH << " has no version resource (error " << GetLastError()
                                    << ")";
    }
    std::vector<char> block;
};

TEST_F(VersionResource, StringsNameTheProductAndTheProjectVersion) {
    EXPECT_EQ(stringValue(block, "ProductName"), "Korvat");
    EXPECT_EQ(stringValue(block, "ProductVersion"), KORVAT_VERSION);
    EXPECT_EQ(stringValue(block, "FileVersion"), KORVAT_VERSION);
    EXPECT_EQ(stringValue(block, "OriginalFilename"), "korvat.dll");
    EXPECT_EQ(stringValue(block, "InternalName"), "korvat");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(stringValue(block, "FileDescription").rfind("Korvat plug-in", 0), 0u)
        << stringValue(block, "FileDescription");
    std::string copyright = stringValue(block, "LegalCopyright");
    EXPECT_EQ(copyright.rfind("Copyright", 0), 0u) << copyright;
}

TEST_F(VersionResource, FixedPartIsTheProjectVersionOfADll) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The single backslash names the root block, which holds the fixed part.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(KORVAT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3) << KORVAT_VERSION;
    // Each 32-bit half packs two numbers: version 1.2.3 is stored as 0x00010002 and 0x00030000.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), major);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), minor);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), patch);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // A flag bit counts only if the mask marks it as valid, so both are combined.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_DEBUG, 0u);
}

TEST_F(VersionResource, TranslationIsTheTableItDeclares) {
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(
        VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    ASSERT_GE(length, sizeof(Translation));
    EXPECT_EQ(translation->language, 0x0409);
    // 1200 is 0x04B0. With language 0x0409 it spells 040904B0, the table name stringValue() asks
    // for.
    EXPECT_EQ(translation->codePage, 1200);
}

}  // namespace
