// VwCharBlockOpen when the CharFile cannot be allocated: the secondary file
// it has just opened is closed again. malloc is wrapped at link time so that
// the test can refuse the CharFile's allocation.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.h"

namespace {
size_t refuseSize = 0;  // a malloc of this size returns null once
}

extern "C" void *__real_malloc(size_t size);
extern "C" void *__wrap_malloc(size_t size) {
    if (refuseSize != 0 && size == refuseSize) {
        refuseSize = 0;
        return nullptr;
    }
    return __real_malloc(size);
}

TEST(CharBlockOpen, ClosesTheNewFileWhenTheWrapperCannotBeAllocated) {
    testhost::MemFile file;
    file.openable["side.dat"] = {1};
    CharFile *main = VwBlockToChar(file.handle());
    ASSERT_NE(main, nullptr);
    refuseSize = sizeof(CharFile);
    EXPECT_EQ(VwCharBlockOpen(main, "side.dat", 0), VW_CHARFILE_FAILED);
    EXPECT_EQ(refuseSize, 0u) << "the allocation was not refused";
    ASSERT_EQ(file.opened.size(), 1u);
    EXPECT_TRUE(file.opened[0]->closed);
    EXPECT_FALSE(file.closed);
    VwCharToBlock(main);
}
