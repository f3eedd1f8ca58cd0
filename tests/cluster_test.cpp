#include "app/cluster.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velunor {
namespace {

// A run of one process exchanges with itself: what it sends is what it receives.
TEST(Cluster, OneProcessHandsEverythingBack) {
  SingleProcess one;
  EXPECT_FALSE(one.distributed());
  std::string bytes = "abc";
  one.broadcast(bytes);
  EXPECT_EQ(bytes, "abc");
  std::vector<std::int64_t> sums = {1, -2, 3};
  one.sum_all(sums);
  EXPECT_EQ(sums, (std::vector<std::int64_t>{1, -2, 3}));
  EXPECT_EQ(one.gather("x"), std::vector<std::string>{"x"});
  EXPECT_EQ(one.all_to_all({"y"}), std::vector<std::string>{"y"});
  std::string first;
  EXPECT_FALSE(any_error(one, "", first));
  EXPECT_TRUE(any_error(one, "bad", first));
  EXPECT_EQ(first, "bad");
}

// Launchers are told apart by the variables they leave; an empty one does not count.
TEST(Cluster, LauncherIsRecognisedByItsVariables) {
  const char* names[] = {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"};
  for (const char* name : names) unsetenv(name);
  EXPECT_FALSE(started_by_launcher());
  for (const char* name : names) {
    SCOPED_TRACE(name);
    setenv(name, "", 1);
    EXPECT_FALSE(started_by_launcher());
    setenv(name, "0", 1);
    EXPECT_TRUE(started_by_launcher());
    unsetenv(name);
  }
  // Slurm alone, without an MPI plugin, starts plain processes.
  setenv("SLURM_PROCID", "0", 1);
  EXPECT_FALSE(started_by_launcher());
  unsetenv("SLURM_PROCID");
}

// Without a launcher the run is one process, whatever the build: MPI stays untouched.
TEST(Cluster, WithoutALauncherTheRunIsOneProcess) {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    unsetenv(name);
  int argc = 1;
  char name[] = "velunor";
  char* args[] = {name, nullptr};
  char** argv = args;
  std::string notice = "stale";
  const std::unique_ptr<Cluster> cluster = join_cluster(argc, argv, notice);
  ASSERT_NE(cluster, nullptr);
  EXPECT_FALSE(cluster->distributed());
  EXPECT_EQ(cluster->size(), 1);
  EXPECT_EQ(cluster->rank(), 0);
  EXPECT_EQ(notice, "");
  EXPECT_EQ(argc, 1);
}

}  // namespace
}  // namespace velunor
