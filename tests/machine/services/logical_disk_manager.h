// The logical disk manager's volume-client service, over the machine's DynamicDisks:
//
//   auto& service = pc.Equipment<LogicalDiskManager>();
//   service.Start(LogicalDiskManager::Offer::kAllVersions);
//
// It fails the test for an unknown object, an outdated last-known state or a text without its
// terminator. Operations on dynamic disks are carried out; those on partitions are only noted. A
// client that disconnects its sink (CoDisconnectObject) is no longer called, and the service lets
// go of it once the notification on its way, if any, has returned.
#pragma once

#include "base/event.h"
#include "tests/machine/services/courier.h"
#include "tests/machine/services/ldm_view.h"

namespace machine {

class LogicalDiskManager : public ldm::View {
 public:
  enum class Offer { kFirstVersion, kAllVersions, kThirdVersionOnly };

  explicit LogicalDiskManager(Machine& pc);

  void Start(Offer offer);
  // The version through which the client has registered.
  ldm::Version version() const { return version_; }
  bool HasClient() const { return sink_ != nullptr; }

  // What the client has asked for since the last time, with the arguments that the state of the
  // disks does not show: "DeleteVolume force=1". Enumerations are left out.
  std::vector<std::wstring> TakeRequests();

  // Hands the bytes to the client from the service's thread, and gives its answer.
  HRESULT Notify(base::Bytes changes);
  // Waits for the notifications that are on their way.
  void Drain() { courier_.Drain(); }

  // The method's calls from now on never return, until the client cancels them or the test lets
  // them go; then they are carried out. The first of them sets `hanging`. While `time_runs` is
  // set, the machine's time passes fast meanwhile, so that a client's patience runs out at once.
  void Hang(const std::string& method);
  base::Event hanging{base::Event::kManualReset};
  base::Event time_runs{base::Event::kManualReset};
  base::Event let_go{base::Event::kManualReset};

  // Runs on the service's thread between the start of a task and the report of its end.
  std::function<void()> during_task = [] {};
  // False: tasks do their work, and then run on for ever.
  bool ends_tasks = true;

 private:
  // One row for both versions. A slot of -1: the version has no such method.
  struct Row {
    int first_slot;
    int third_slot;
    const char* name;
    size_t argument_bytes;
    std::function<void(ComArguments&)> run;
  };

  ComInterface Interface(ldm::Version version);
  std::vector<Row> SessionRows(ldm::Version version);
  std::vector<Row> ListingRows(ldm::Version version);
  std::vector<Row> DiskRows();
  std::vector<Row> PartitionRows();
  std::vector<Row> VolumeRows();
  std::vector<Row> MirrorRows();
  std::vector<Row> PathRows();

  void Register(ComArguments& in, ldm::Version version);
  template <typename Info>
  void ReplyList(ComArguments& in, ldm::Version version, const std::vector<Info>& infos);
  void CreateVolume(ComArguments& in);
  void GrowVolume(ComArguments& in);

  // These read arguments and check them.
  void ReadState(ComArguments& in, uint64_t id);
  uint64_t ReadPair(ComArguments& in);
  ManagedDisk& DiskOf(uint64_t id);
  DynamicVolume& VolumeOf(uint64_t id);
  Member ReadMember(base::ByteReader& in);
  std::vector<Member> ReadMembers(ComArguments& in);
  wchar_t ReadLetter(ComArguments& in);
  std::wstring ReadCountedText(ComArguments& in, bool in_task_memory);
  std::wstring ReadRegion(ComArguments& in);
  std::wstring ReadSetup(ComArguments& in);

  void Note(std::wstring request) { requests_.push_back(std::move(request)); }
  // Fills the task record, and then reports the disks, the volumes and the end of the task.
  void FinishTask(ComArguments& in);
  // The same for a task that has changed the disks.
  void Changed(ComArguments& in);
  void Post(base::Bytes changes, HRESULT* answer = nullptr);

  Machine& machine_;
  ComRuntime& com_;
  DynamicDisks& disks_;
  ldm::Version version_ = ldm::kFirst;
  std::shared_ptr<IUnknown> sink_;
  IUnknown* sink_identity_ = nullptr;  // as the client named it
  std::vector<std::wstring> requests_;
  Courier courier_;
  Hook disconnection_;
};

}  // namespace machine
