// The data folder's JSON files as the store reads them (keys matched without regard to case,
// types strict): the input becomes one of the files, picked by its first byte, and every
// reading of that file runs on it.
#include <cstdlib>

#include "core/files.h"
#include "input.h"
#include "store/store.h"

namespace {

using namespace pelora;

struct Folder {
  files::TempDir dir{"pelora-fuzz-store"};
  std::shared_ptr<store::Store> st;
  Folder() {
    ::setenv("XDG_DATA_HOME", (dir.path() / "home").c_str(), 1);  // the protection key
    st = store::Store::Open(dir.path() / "data");
    (void)files::makeDirs(dir.path() / "data");
    keepShop();
  }
  // An approved shop, so that the accounts file is read against its phone.
  void keepShop() { (void)st->SaveProfile({"1234567890", "행복치킨", "김사장", "01012345678", "01099998888", "승인"}); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder f;
  if (size == 0) return 0;
  static constexpr std::string_view names[] = {store::profileFile, store::relayTokenFile, store::accountsFile,
                                               store::replyFile, store::readPaceFile, store::updateLoginFile};
  const auto name = names[data[0] % std::size(names)];
  const auto path = f.dir.path() / "data" / name;
  if (!files::writeFile(path, fuzz::asText(data + 1, size - 1))) return 0;
  auto& st = *f.st;
  if (name == store::profileFile) {
    (void)st.Profile();
    (void)st.Accounts();
  } else if (name == store::relayTokenFile) {
    (void)st.RelayToken();
  } else if (name == store::accountsFile) {
    (void)st.Accounts();
    (void)st.Handoff();
  } else if (name == store::replyFile) {
    (void)st.Reply();
  } else if (name == store::readPaceFile) {
    (void)st.LastRead("01012345678", pelora::Clock::system().now());
  } else {
    (void)st.TakeUpdateLogin();
  }
  if (name == store::profileFile) f.keepShop();
  else (void)files::removeFile(path);
  return 0;
}
