// The processes of a run started by an MPI launcher.
#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <limits>

#include "app/cluster.h"

namespace velunor {
namespace {

// MPI counts are ints: longer buffers go in pieces of this many elements.
constexpr std::size_t kChunk = std::size_t(1) << 26;

// n as an MPI count.
int as_count(std::size_t n) {
  // Messages here are logs, poses and per-view results, far below 2 GiB per process.
  assert(n <= static_cast<std::size_t>(std::numeric_limits<int>::max()));
  return static_cast<int>(n);
}

// Where each of `counts` starts in their concatenation; `total` receives its length.
std::vector<int> offsets_of(const std::vector<int>& counts, std::size_t& total) {
  std::vector<int> offsets(counts.size());
  total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    offsets[i] = as_count(total);
    total += static_cast<std::size_t>(counts[i]);
  }
  return offsets;
}

// The parts of `all` at `offsets`, `counts` long.
std::vector<std::string> split(const std::string& all, const std::vector<int>& counts,
                               const std::vector<int>& offsets) {
  std::vector<std::string> parts(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i)
    parts[i] = all.substr(static_cast<std::size_t>(offsets[i]), static_cast<std::size_t>(counts[i]));
  return parts;
}

class MpiCluster final : public Cluster {
 public:
  MpiCluster() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  ~MpiCluster() override { MPI_Finalize(); }

  int rank() const override { return rank_; }
  int size() const override { return size_; }
  bool distributed() const override { return true; }

  void broadcast(std::string& bytes) override {
    unsigned long long n = bytes.size();
    MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    bytes.resize(n);
    broadcast_raw(bytes.data(), n);
  }

  void broadcast_raw(void* data, std::size_t size) override {
    char* bytes = static_cast<char*>(data);
    for (std::size_t at = 0; at < size; at += kChunk) {
      const std::size_t len = std::min<std::size_t>(kChunk, size - at);
      MPI_Bcast(bytes + at, as_count(len), MPI_CHAR, 0, MPI_COMM_WORLD);
    }
  }

  void sum_all(std::vector<std::int64_t>& values) override {
    for (std::size_t at = 0; at < values.size(); at += kChunk) {
      const std::size_t len = std::min<std::size_t>(kChunk, values.size() - at);
      MPI_Allreduce(MPI_IN_PLACE, values.data() + at, as_count(len), MPI_INT64_T, MPI_SUM,
                    MPI_COMM_WORLD);
    }
  }

  std::vector<std::string> gather(const std::string& bytes) override {
    const int n = as_count(bytes.size());
    std::vector<int> counts(rank_ == 0 ? size_ : 0);
    MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::size_t total = 0;
    const std::vector<int> offsets = offsets_of(counts, total);
    std::string all(total, '\0');
    MPI_Gatherv(bytes.data(), n, MPI_CHAR, all.data(), counts.data(), offsets.data(), MPI_CHAR,
                0, MPI_COMM_WORLD);
    if (rank_ != 0) return {};
    return split(all, counts, offsets);
  }

  std::vector<std::string> all_gather(const std::string& bytes) override {
    const int n = as_count(bytes.size());
    std::vector<int> counts(size_);
    MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    std::size_t total = 0;
    const std::vector<int> offsets = offsets_of(counts, total);
    std::string all(total, '\0');
    MPI_Allgatherv(bytes.data(), n, MPI_CHAR, all.data(), counts.data(), offsets.data(),
                   MPI_CHAR, MPI_COMM_WORLD);
    return split(all, counts, offsets);
  }

  std::vector<std::string> all_to_all(const std::vector<std::string>& blocks) override {
    assert(static_cast<int>(blocks.size()) == size_);
    std::vector<int> send_counts(size_), receive_counts(size_);
    std::string sent;
    for (int p = 0; p < size_; ++p) {
      send_counts[p] = as_count(blocks[p].size());
      sent += blocks[p];
    }
    MPI_Alltoall(send_counts.data(), 1, MPI_INT, receive_counts.data(), 1, MPI_INT,
                 MPI_COMM_WORLD);
    std::size_t sent_total = 0, received_total = 0;
    const std::vector<int> send_offsets = offsets_of(send_counts, sent_total);
    const std::vector<int> receive_offsets = offsets_of(receive_counts, received_total);
    std::string received(received_total, '\0');
    MPI_Alltoallv(sent.data(), send_counts.data(), send_offsets.data(), MPI_CHAR,
                  received.data(), receive_counts.data(), receive_offsets.data(), MPI_CHAR,
                  MPI_COMM_WORLD);
    return split(received, receive_counts, receive_offsets);
  }

 private:
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace

bool built_with_mpi() { return true; }

std::optional<std::string> mpi_library_version() {
  // Allowed before MPI_Init and after MPI_Finalize, so a run of one process asks too.
  char text[MPI_MAX_LIBRARY_VERSION_STRING];
  int length = 0;
  if (MPI_Get_library_version(text, &length) != MPI_SUCCESS) return std::nullopt;
  std::string version(text, static_cast<std::size_t>(std::max(length, 0)));
  // Some libraries end it with a newline or a NUL.
  while (!version.empty() && (version.back() == '\n' || version.back() == '\0' ||
                              version.back() == ' '))
    version.pop_back();
  return version;
}

std::unique_ptr<Cluster> join_cluster(int& argc, char**& argv, std::string& notice) {
  notice.clear();
  // A run started by hand never touches MPI: it stays exactly the one-process program.
  if (!started_by_launcher()) return std::make_unique<SingleProcess>();
  // Only the main thread calls MPI; OpenMP threads work between the calls.
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  return std::make_unique<MpiCluster>();
}

}  // namespace velunor
