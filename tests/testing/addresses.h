// Where the end-to-end tests put their controllers: each test has a block
// of loopback addresses of its own, 127.0.<block>.0/24, named below after
// the test that owns it, and its controllers take the addresses .2 upward
// in it (Controller), all on port 21, the port the tool dials.
//
// The rule: one block per test, never shared, not even with another test of
// the same file. The tests run side by side (ctest -j, each test a process
// of its own), and where they cannot each enter a network namespace of
// their own (the Windows build under wine, whose sockets all live in one
// namespace; or a run without the permission, see private_network.cc) two
// tests on one address would take each other's controllers. The check
// below refuses, when this compiles, two blocks that share a number.
//
// A new test takes a new member of Blocks, one line, with a number no other
// block has.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace testing_util {

// 127.0.<first>.0/24; a test with more controllers than one block holds
// (250, at .2 to .251) has `span` blocks from there.
struct Block {
  int first;
  int span = 1;
};

// Every end-to-end test's block, by test. Block 0 (127.0.0.0/24) is the
// machine's own: servers on a free port at 127.0.0.1, and addresses that a
// test writes as data only.
struct Blocks {
  // backup_test.cc
  Block backup_several_robots_at_once{10};
  Block backup_folder_that_cannot_be_made{11};
  Block backup_each_kind_takes_its_files{12};
  Block backup_robot_names_form_paths{13};
  Block backup_each_failing_robot{14};
  Block backup_failed_listing{15};
  Block backup_failed_downloads{16};
  Block backup_refused_quit{17};
  Block backup_fifty_robots{18};
  Block backup_file_in_place_of_a_folder{19};
  // log_recipe_test.cc
  Block log_recipe_cron{31};
  Block log_recipe_task_scheduler{32};
  // hostile_test.cc
  Block hostile_endless_reply{40};
  Block hostile_hundred_thousand_names{42};
  Block hostile_endless_listing_line{43};
  Block hostile_trickling_download{44};
  Block hostile_control_connection_closed{45};
  Block hostile_pasv_naming_another_host{46};
  Block hostile_names_that_leave_the_folder{47};
  Block hostile_two_gib_file{48};
  // trust_test.cc
  Block trust_same_name_twice{70};
  Block trust_failed_download{71};
  Block trust_killed_mid_download{72};
  Block trust_closed_standard_streams{73};
  Block trust_listing_past_its_cap{74};
  Block trust_names_never_raw{75};
  Block trust_final_line{76};
  // names_test.cc
  Block names_device_names_long_paths{77};
  Block names_outside_the_run_folder{82};
  // shared_folders_test.cc
  Block shared_folders_plain_folder{78};
  Block shared_folders_case_folding_folder{79};
  Block shared_folders_earlier_run{83};
  // stall_test.cc
  Block stall_each_stalled_controller{80};
  Block stall_the_setting{84};
  // interrupt_test.cc
  Block interrupt_signal_mid_download{81};
  // limits_test.cc
  Block limits_never_reads{85};
  Block limits_nobody_takes_the_connection{86};
  // refusals_test.cc
  Block refusals_dash{87};
  Block refusals_windows_names{88};
  // record_test.cc
  Block record_of_a_complete_run{89};
  Block record_that_cannot_be_written{90};
  Block record_of_a_run_with_failures{91};
  Block record_without_a_thread_for_the_digest{92};
  // history_test.cc
  Block history_clock_change{93};
  Block history_two_at_once{94};
  Block history_killed{95};
  Block history_first_record{96};
  Block history_unstorable{97};
  // retention_test.cc
  Block retention_three_nights{110};
  Block retention_no_links{111};
  Block retention_keep{112};
  Block retention_prune{113};
  // verify_test.cc
  Block verify_edited_and_deleted{114};
  Block verify_killed{115};
  Block verify_progress{116};
  // status_files_test.cc
  Block status_after_runs{117};
  Block status_cannot_be_written{118};
  // scale_test.cc: 2,000 controllers (its one server takes every address of
  // its network namespace, which it needs of its own)
  Block scale_two_thousand_robots{100, 8};
};

inline constexpr Blocks kBlocks{};

// The port of every controller.
inline constexpr int kControllerPort = 21;

// The address of controller `n` (2 upward) of block `b`: "127.0.<b>.<n>";
// past .251 it goes on at .2 of the block's next one.
inline std::string Controller(Block b, int n) {
  if (n < 2 || n >= 2 + 250 * b.span)
    throw std::out_of_range("no controller " + std::to_string(n) + " in block " +
                            std::to_string(b.first));
  return "127.0." + std::to_string(b.first + (n - 2) / 250) + "." +
         std::to_string((n - 2) % 250 + 2);
}

namespace blocks_check {

// Blocks holds nothing but Block members, so it reads as an array of them.
inline constexpr size_t kCount = sizeof(Blocks) / sizeof(Block);
static_assert(sizeof(Blocks) == kCount * sizeof(Block));

constexpr bool Valid(const std::array<Block, kCount>& all) {
  for (size_t i = 0; i < kCount; ++i) {
    const Block& a = all[i];
    if (a.first < 1 || a.span < 1 || a.first + a.span > 256) return false;
    for (size_t j = i + 1; j < kCount; ++j) {
      const Block& b = all[j];
      if (a.first < b.first + b.span && b.first < a.first + a.span) return false;
    }
  }
  return true;
}

static_assert(Valid(std::bit_cast<std::array<Block, kCount>>(kBlocks)),
              "two end-to-end tests share a block (or one is out of 1..255)");

}  // namespace blocks_check

}  // namespace testing_util
