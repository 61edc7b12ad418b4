// A screen format's mask descriptor and the field text painted from host
// data: the mask is interned and analysed, the text checked with and without
// reformat, and the following bytes typed into the field one by one. No
// crash, the field keeps its length, messages stay in their buffer.
#include "mcs/mcsmask.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  McsEditCtx ctx;
  ctx.decimalChar = (data[0] & 1) ? ',' : '.';
  ctx.fillChar = "  *_"[(data[0] >> 1) & 3];
  ctx.insert = (data[0] & 8) != 0;
  ctx.language = (data[0] >> 4) % 13;
  const int len = 1 + data[1] % MCS_FIELD_MAXTEXT;
  size_t at = 2;

  McsFormsState fs;
  McsField f{};
  f.length = static_cast<uint8_t>(len);
  f.flags = MCSF_MODIFIED;
  if (data[0] & 0x80) {
    const uint8_t* mask = nullptr;
    const int rc = mcsAddMask(fs, data + at, static_cast<int>(size - at), &mask);
    if (rc == 0) {
      if (!mask || mask[mask[0] + 1] != 0) std::abort();
      f.mask = mask;
      McsMaskInfo info;
      mcsMaskAnalyse(mask, &info);
      f.flags |= static_cast<uint32_t>(info.decDigits & 15) << MCSF_DECPT_SHIFT;
      f.zeroSup = static_cast<uint8_t>(mcsMaskZeroSup(mask));
      at += MCS_MASKDESC_HEAD + mask[0];
    } else if (rc != MCS_NOFIELD) {
      std::abort();
    }
  }

  uint8_t text[MCS_FIELD_MAXTEXT + 1];
  std::memset(text, ' ', sizeof text);
  text[MCS_FIELD_MAXTEXT] = 0xA5;   // guard
  const size_t n = std::min(static_cast<size_t>(len), size - at);
  std::memcpy(text, data + at, n);
  at += n;

  char msg[MCS_MSG_SIZE];
  for (bool reformat : {false, true}) {
    uint8_t copy[MCS_FIELD_MAXTEXT];
    std::memcpy(copy, text, sizeof copy);
    msg[MCS_MSG_SIZE - 1] = 1;
    const int rc = mcsCheckMaskText(ctx, f, copy, reformat, msg, MCS_MSG_SIZE);
    if (rc != 0 && rc != MCS_CHECK_REFUSED) std::abort();
    if (rc != 0 && std::memchr(msg, 0, MCS_MSG_SIZE) == nullptr) std::abort();
  }
  int pos = 0;
  for (; at < size; ++at) {
    int32_t key = data[at];
    if (key == 0x7F) key = MCS_KEY_DELETE;
    const int cell = (data[0] & 0x40) ? 0x0002 : 0x0003;
    int typed = 0, adv = 0;
    const int rc = mcsCheckTyped(ctx, key, static_cast<uint16_t>(cell), &f, text, pos, &typed, &adv, msg, MCS_MSG_SIZE);
    if (rc == MCS_TYPE_EDITED) {
      if (adv < 0 || adv > len + 1) std::abort();
      pos = (pos + adv) % len;
    } else if (rc != MCS_TYPE_REFUSED) {
      std::abort();
    }
    if (key == MCS_KEY_DELETE) mcsNumEdit(ctx, &f, text, pos, key, &adv, msg, MCS_MSG_SIZE);
  }
  if (text[MCS_FIELD_MAXTEXT] != 0xA5) std::abort();
  return 0;
}
