#include "W3Share.h"

#include <gtest/gtest.h>

using namespace palaver;

TEST(W3CookieJar, Placeholder)
{
    W3Share share;
    EXPECT_TRUE(share.AllCookies().empty());
}
