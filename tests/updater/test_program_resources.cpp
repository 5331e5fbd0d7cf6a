// The built program carries, as resource "FILE" 103, exactly the library
// built in the same tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string resource_103(HMODULE module)
{
    HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(103), L"FILE");
    if (!res)
        return {};
    const char *data = static_cast<const char *>(LockResource(LoadResource(module, res)));
    return data ? std::string(data, SizeofResource(module, res)) : std::string();
}

TEST(ProgramResources, Resource103IsTheLibraryBuiltInThisTree)
{
    std::ifstream in(KELVO_TEST_UTIL_DLL, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << KELVO_TEST_UTIL_DLL;
    std::stringstream dll;
    dll << in.rdbuf();
    ASSERT_EQ("MZ", dll.str().substr(0, 2));

    HMODULE program = LoadLibraryExW(L"" KELVO_TEST_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, program) << KELVO_TEST_PROGRAM;
    std::string carried = resource_103(program);
    FreeLibrary(program);

    EXPECT_EQ(dll.str().size(), carried.size());
    EXPECT_TRUE(dll.str() == carried);
    // The test program carries the same bytes for the loader's tests.
    EXPECT_TRUE(resource_103(GetModuleHandleW(nullptr)) == carried);
}

}  // namespace
