#include "ContentService.h"

#include <gtest/gtest.h>

using testhelpers::ContentService;
using Catalogue = ContentService::TestCatalogue;

TEST (ContentService, StartsSeededAndSignsUsersIn)
{
    ContentService service;
    ASSERT_TRUE (service.isRunning()) << service.getLog();
    EXPECT_TRUE (service.getBaseAddress().startsWith ("http://127.0.0.1:"));
    EXPECT_TRUE (service.getBaseAddress().endsWithChar ('/'));

    auto user = service.registerUser ("Ann");
    ASSERT_TRUE (user.isValid()) << service.getLog();
    EXPECT_EQ (user.balance, 100);
    EXPECT_EQ (user.token.length(), 64);

    auto again = service.signIn (user.email, user.password);
    EXPECT_EQ (again.length(), 64);
    EXPECT_NE (again, user.token);

    auto info = service.post ("customer/get_info/", {}, again);
    EXPECT_EQ (info.status, 200);
    EXPECT_EQ ((int) info["id"], user.id);

    auto packs = service.post ("presets/search_packs/", { { "product_name", Catalogue::product } });
    ASSERT_EQ (packs.status, 200);
    EXPECT_EQ (packs["packs"].size(), 2);
}
