// Recordings of any bytes into the replay's loader, as a user hands
// `discrobot replay` a file: every text either loads or is refused with a
// reason, and never crashes or hangs it. One that loads is told as a story
// item by item, and replayed: a replay of a recording nobody made must end
// (as recorded, cut short, or diverged) with its report in words, and leave
// the library torn down and the ports as they were.
#include <cstring>
#include <vector>

#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  discrobot_sim_replay *replay = nullptr;
  char error[512] = "";
  const int32_t loaded = discrobot_sim_replay_load_text(reinterpret_cast<const char *>(data),
                                                        static_cast<uint32_t>(size), &replay, error, sizeof error);
  if (loaded != DISCROBOT_SIM_OK) {
    FUZZ_CHECK(replay == nullptr);
    FUZZ_CHECK(std::memchr(error, '\0', sizeof error) != nullptr && error[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(replay != nullptr);
  discrobot_sim_replay_info info{};
  FUZZ_CHECK(discrobot_sim_replay_get_info(replay, &info) == DISCROBOT_SIM_OK);
  const uint32_t items = discrobot_sim_replay_story_count(replay);
  std::vector<char> text(4096);
  for (uint32_t i = 0; i < items; ++i) {
    discrobot_sim_story_item line{};
    FUZZ_CHECK(discrobot_sim_replay_story_item(replay, i, &line) == DISCROBOT_SIM_OK);
  }
  discrobot_sim_replay_result result{};
  FUZZ_CHECK(discrobot_sim_replay_run(replay, &result) == DISCROBOT_SIM_OK);
  FUZZ_CHECK(result.outcome <= DISCROBOT_SIM_REPLAY_ENDED);
  FUZZ_CHECK(discrobot_sim_replay_report(&result, text.data(), static_cast<uint32_t>(text.size())) > 0);
  FUZZ_CHECK(std::memchr(text.data(), '\0', text.size()) != nullptr);
  FUZZ_CHECK(discrobot_sim_replay_destroy(replay) == DISCROBOT_SIM_OK);
  return 0;
}
