#pragma once
// Outputs replaced whole: a run writes into a folder of its own beside out_dir and puts it in
// place of out_dir in one step once everything is written and on disk, so that a failed or
// interrupted run leaves the previous outputs as they were and no file of an earlier run
// stays beside a new set.

#include <filesystem>
#include <string>
#include <vector>

namespace velunor {

// The names a run writes into out_dir, besides the atlas pages textured_mesh_<K>.png. A folder
// holding anything else is not a run's: it is not replaced.
const std::vector<std::string>& output_names();

// The folder beside out_dir that a run writes into: "." + name + ".velunor-incomplete". One
// left by an interrupted run is removed by the next.
std::filesystem::path staging_folder_for(const std::filesystem::path& out_dir);

class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  // Removes the staging folder unless it was put in place.
  ~OutputFolder();

  // Claims out_dir for this run: makes the staging folder and holds a lock on it for the
  // run, so that a second run writing to the same out_dir is refused. False, with `error`
  // naming the folder and the reason, when another run holds it, when out_dir is not a folder
  // or holds entries a run does not write (replacing it would lose them), or when the folder
  // cannot be made. Nothing in out_dir is touched.
  bool claim(const std::filesystem::path& out_dir, std::string& error);

  // Where the outputs are written.
  const std::filesystem::path& staging() const { return staging_; }

  // Flushes every file of the staging folder to disk and puts the folder in place of out_dir
  // in one step (the previous outputs, if any, are removed after). False, with `error`, when
  // that cannot be done: out_dir is then as it was.
  bool commit(std::string& error);

  // Removes the staging folder and what was written into it.
  void abandon();

 private:
  std::filesystem::path out_dir_;
  std::filesystem::path staging_;
  int lock_fd_ = -1;
  bool claimed_ = false;
};

}  // namespace velunor
