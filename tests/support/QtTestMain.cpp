// The main of widget tests: one QApplication for the whole run (under QT_QPA_PLATFORM=offscreen
// when ctest runs them), then every test.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
