// The reply writer's reading of a review: Korean text of any shape (broken UTF-8 included),
// with the rating from the first byte; then the prompt of the chat writer and the check of an
// answer that the second part of the input gives.
#include "input.h"
#include "replies/chat_writer.h"
#include "replies/writer.h"
#include "replies/review_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelora;
  if (size == 0) return 0;
  const int rating = data[0] % 7;
  auto p = fuzz::parts(fuzz::asText(data + 1, size - 1));
  (void)replies::readReview(p[0], rating);
  replies::CommentInput in;
  in.shopKey = "01012345678";
  in.platform = "baemin";
  in.reviewId = "r1";
  in.rating = rating;
  in.author = p.size() > 2 ? std::string(p[2]) : "손님";
  in.orderedMenu = p.size() > 3 ? std::string(p[3]) : "";
  in.content = std::string(p[0]);
  in.persona = data[0] & 0x80 ? "ogul" : "yukwae";
  (void)replies::chatPrompt(in);
  static const replies::TemplateWriter writer;
  (void)writer.write(in);
  if (p.size() > 1) (void)replies::checkAnswer(p[1], in);
  return 0;
}
