/*
 * Checks that lookup gives a known key's text and falls back to the key itself otherwise.
 */
#include "Platform/Localized.h"

#include <gtest/gtest.h>

TEST(Localized, KnownKeysGiveTheirTextAndUnknownKeysGiveTheKey)
{
    EXPECT_EQ(Localized("Quit"), "Quit");
    EXPECT_TRUE(LocalizedHasKey("Timestamp_minute"));
    EXPECT_TRUE(Localized("Timestamp_minute").contains("%d"));
    EXPECT_EQ(Localized("No_Such_Key_Anywhere"), "No_Such_Key_Anywhere");
}
