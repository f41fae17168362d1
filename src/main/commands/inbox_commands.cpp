// incoming_open, incoming_dismiss and source_link_parse.
#include "inbox/inbox.hpp"
#include "main/dispatcher.hpp"
#include "sources/repository_link.hpp"

namespace quenlow {

void commands_register_inbox() {
  auto& table = command_table();
  table["incoming_open"] = [](CommandCall& call) {
    auto input = call.arg<std::string>("input");
    if (!input) return;
    // Shared ownership keeps the runtime, and with it emit, alive until the body has run.
    std::shared_ptr<Runtime> runtime = call.runtime().shared_from_this();
    call.run_with_store([runtime, input = std::move(*input)](std::shared_ptr<Store> store) -> Result<std::string> {
      // A failed open returns its error here, so the event below is emitted only for input that
      // was taken in.
      TRYV(incoming_open(*store, input));
      // Sent before the command's own answer. The payload is a JSON null, so listeners learn that
      // something came in but not what.
      runtime->emit("quenlow:incoming", "null");
      return answer_null();
    });
  };
  table["incoming_dismiss"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    // Unlike incoming_open, this emits no event itself; the caller learns of the change from the
    // answer.
    call.run_with_store([id = std::move(*id)](std::shared_ptr<Store> store) { return answer_void(incoming_dismiss(*store, id)); });
  };
  // Pure and quick: answered on the calling thread, without the store.
  table["source_link_parse"] = [](CommandCall& call) {
    auto input = call.arg<std::string>("input");
    if (!input) return;
    call.answer(source_link_parse(*input));
  };
}

}  // namespace quenlow
