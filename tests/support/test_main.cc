// The main of every test program. GTK test programs initialise the toolkit
// once before the first test.

#include <gtest/gtest.h>

#ifdef QEL_TEST_GTK
#include <gtk/gtk.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QEL_TEST_GTK
    // Listing the tests needs no display.
    if (!GTEST_FLAG_GET(list_tests) && !gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "No display: GTK tests need one (scripts/test starts Xvfb)\n");
        return 1;
    }
#endif
    return RUN_ALL_TESTS();
}
