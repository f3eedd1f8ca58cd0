#pragma once
// The processes of one run: one alone, or several started by an MPI launcher. Everything a
// run exchanges between processes goes through this interface, so that the rest of the
// program builds and runs without MPI.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velunor {

class Cluster {
 public:
  virtual ~Cluster() = default;

  // This process's number, 0 .. size() - 1; process 0 reads the inputs and prints.
  virtual int rank() const = 0;
  virtual int size() const = 0;

  // True when the run is spread over processes by a launcher (even a single one): the
  // exchanges below then go through MPI.
  virtual bool distributed() const = 0;

  // Process 0's `bytes` replace every other process's.
  virtual void broadcast(std::string& bytes) = 0;

  // Process 0's `size` bytes at `data` are copied to `data` on every other process (which
  // must hold `size` bytes there): large arrays go out without a packed copy.
  virtual void broadcast_raw(void* data, std::size_t size) = 0;

  // Every entry becomes the sum of that entry over the processes (same length everywhere).
  virtual void sum_all(std::vector<std::int64_t>& values) = 0;

  // Process 0 receives every process's `bytes`, in rank order; the others receive nothing.
  virtual std::vector<std::string> gather(const std::string& bytes) = 0;

  // Every process receives every process's `bytes`, in rank order.
  virtual std::vector<std::string> all_gather(const std::string& bytes) = 0;

  // Sends process p's block p of `blocks` (size() of them) to process p and returns the
  // blocks every process sent to this one, in rank order.
  virtual std::vector<std::string> all_to_all(const std::vector<std::string>& blocks) = 0;
};

// A run of one process: every exchange is the identity.
class SingleProcess final : public Cluster {
 public:
  int rank() const override { return 0; }
  int size() const override { return 1; }
  bool distributed() const override { return false; }
  void broadcast(std::string&) override {}
  void broadcast_raw(void*, std::size_t) override {}
  void sum_all(std::vector<std::int64_t>&) override {}
  std::vector<std::string> gather(const std::string& bytes) override { return {bytes}; }
  std::vector<std::string> all_gather(const std::string& bytes) override { return {bytes}; }
  std::vector<std::string> all_to_all(const std::vector<std::string>& blocks) override {
    return blocks;
  }
};

// True when the environment says an MPI launcher (mpirun, mpiexec, srun) started this process.
bool started_by_launcher();

// The processes of this run. Under a launcher, and when built with MPI, MPI is initialised
// here and finalised when the returned object goes; otherwise the run is one process, and
// MPI is never touched. `notice` receives a warning for standard error when a launcher
// started the process but the program was built without MPI.
std::unique_ptr<Cluster> join_cluster(int& argc, char**& argv, std::string& notice);

// Whether this build can run under MPI at all.
bool built_with_mpi();

// The MPI library's own version text (MPI_Get_library_version); none in a build without MPI.
std::optional<std::string> mpi_library_version();

// The first non-empty error of the processes, in rank order, at process 0; empty when
// every process's is empty. On every process: whether any process had one.
bool any_error(Cluster& cluster, const std::string& error, std::string& first_error);

}  // namespace velunor
