// The sealed envelopes on the management side: the input opened as a sealed text as it came,
// and, sealed properly, as the plaintext of an accounts envelope ("relay-put") and of a review
// envelope ("relay-reviews") of an approved shop. The first byte picks which.
#include "input.h"
#include "manager_side.h"
#include "relay/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelora;
  static fuzz::ManagerSide m;
  if (size == 0) return 0;
  const auto in = fuzz::asText(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)relay::Open(m.adminPrivate, fuzz::ManagerSide::phone, in);
      break;
    case 1:
    case 2: {
      auto sealed = relay::Seal(m.adminPublic, fuzz::ManagerSide::phone, in);
      if (!sealed) std::abort();
      std::map<std::string, std::string> f = {{"phone", fuzz::ManagerSide::phone}, {"token", m.token}, {"blob", *sealed}};
      if (data[0] % 3 == 1) {
        (void)m.service->run("relay-put", f);
      } else {
        f["platform"] = "baemin";
        (void)m.service->run("relay-reviews", f);
      }
      break;
    }
  }
  return 0;
}
