// A started child's whole tree, as the runner, an interrupt or the watchdog ends it: on POSIX the
// child's process group (the child leads it), on Windows the kill-on-close job that holds it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace process {

#ifdef _WIN32

class ProcessTree {
 public:
  /// The job and the child's process; `in_job` once the child was placed in the job.
  ProcessTree(void* job, void* child) : job_(job), child_(child) {}

  void placed_in_job() { in_job_ = true; }
  void* job() const { return job_; }
  /// Ends every process of the job with exit code 1, or the child alone while it is outside the
  /// job; finding them ended already is no error.
  void end() const;

 private:
  void* job_;
  void* child_;
  bool in_job_ = false;
};

#else

class ProcessTree {
 public:
  /// The child `leader`, which leads its process group, and the environment changes it started
  /// with (what its descendants usually carry along; may be null).
  explicit ProcessTree(int leader,
                       const std::vector<std::pair<std::string, std::string> >* marks = nullptr)
      : leader_(leader), marks_(marks) {}

  int leader() const { return leader_; }
  const std::vector<std::pair<std::string, std::string> >* marks() const { return marks_; }
  /// SIGKILL to the whole process group; only while the leader is not yet reaped, which keeps
  /// the group id from being reused.
  void end() const;

 private:
  int leader_;
  const std::vector<std::pair<std::string, std::string> >* marks_;
};

#endif

}  // namespace process
