// Tests of kw_panel_response: the panel's answer written with its NUL on the descriptor,
// which is then closed, and the default text when there is no descriptor.
#include "apptk/KwWindow.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KwPanelResponse, WritesTheTextWithItsNulAndCloses) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    kw_panel_response(fds[1], const_cast<char*>("ok"));
    // The write end is closed: the reader sees the bytes, then the end.
    char buf[8] = {};
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), std::string("ok\0", 3));
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 0);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
    close(fds[0]);
}

TEST(KwPanelResponse, DefaultTextAndNoDescriptor) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    kw_panel_response(fds[1]);
    char buf[4] = {'x'};
    EXPECT_EQ(read(fds[0], buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], '\0');
    close(fds[0]);
    kw_panel_response(-1, const_cast<char*>("nothing"));  // neither writes nor closes
}

}  // namespace
