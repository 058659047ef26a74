#include "core/mapped_window.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace tolvek::core {
namespace {

TEST(MappedWindow, ReadsTheFileAndMovesAlongIt) {
  testing::TempDir dir;
  const std::size_t page = MappedWindow::page_size();
  std::string content(3 * page, 'a');
  content.replace(page, page, std::string(page, 'b'));
  const UniqueFd fd = open_regular_file(dir.write("f", content));
  MappedWindow window;
  ASSERT_TRUE(window.map(fd.get(), 0, 10));
  EXPECT_EQ(std::string(window.data(), window.size()), std::string(10, 'a'));
  ASSERT_TRUE(window.map(fd.get(), page, page + 1));
  EXPECT_EQ(std::string(window.data(), window.size()), std::string(page, 'b') + 'a');
  EXPECT_FALSE(window.map(fd.get(), page / 2, 10)) << "an offset off a page edge";
  EXPECT_FALSE(window.shrank());
}

// Pages that vanish when the file is cut short read as zeros, and the window says so.
TEST(MappedWindow, AFileCutShortReadsAsZerosAndIsTold) {
  testing::TempDir dir;
  const std::size_t page = MappedWindow::page_size();
  const auto path = dir.write("f", std::string(4 * page, 'x'));
  const UniqueFd fd = open_regular_file(path);
  MappedWindow window;
  ASSERT_TRUE(window.map(fd.get(), 0, 4 * page));
  std::filesystem::resize_file(path, page);
  EXPECT_EQ(window.data()[0], 'x');
  EXPECT_FALSE(window.shrank());
  EXPECT_EQ(window.data()[3 * page + 5], '\0');
  EXPECT_TRUE(window.shrank());
  // Moved on, the window still tells it: the reading is not to be trusted.
  ASSERT_TRUE(window.map(fd.get(), 0, page));
  EXPECT_TRUE(window.shrank());
}

// A bus error that no window explains goes to what handled it before: it ends the process (by
// SIGBUS, or by abort under AddressSanitizer, whose handler reports it), where a wrongly kept
// one would let the process exit 0.
TEST(MappedWindow, OtherBusErrorsStillEndTheProcess) {
  const auto killed = [](int status) {
    return WIFSIGNALED(status) && (WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT);
  };
  testing::TempDir dir;
  const std::size_t page = MappedWindow::page_size();
  const auto path = dir.write("f", std::string(2 * page, 'x'));
  const auto with_a_window = [&](auto&& then) {
    const UniqueFd fd = open_regular_file(path);
    MappedWindow window;
    if (!window.map(fd.get(), 0, page)) std::_Exit(3);
    then(fd.get());
    std::_Exit(0);
  };
  EXPECT_EXIT(with_a_window([](int) { ::raise(SIGBUS); }), killed, "");
  EXPECT_EXIT(with_a_window([&](int fd) {
                void* own = ::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, fd, 0);
                if (own == MAP_FAILED) std::_Exit(4);
                std::filesystem::resize_file(path, 0);
                static_cast<void>(*static_cast<volatile const char*>(static_cast<char*>(own) + page));
              }),
              killed, "");
}

}  // namespace
}  // namespace tolvek::core
