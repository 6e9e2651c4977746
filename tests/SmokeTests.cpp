/*
 * Checks that the test home lies under /tmp; only the path's prefix is compared.
 */
#include <gtest/gtest.h>
#include "TestHelpers.h"
TEST (Smoke, HomeIsTemporary) { EXPECT_TRUE (testhelpers::testHome().getFullPathName().startsWith ("/tmp/groovelathe-test-")); }
