// A shortcut a host's field list may offer beside DeviceFieldList: a whole text field added in
// one call, with no field object handed out and no copy of the text made by the caller. The
// transfer asks for it with a dynamic cast, as for any interface a host may offer, and makes the
// three calls of DeviceFieldList and DeviceField where it is not offered (the COM host never
// offers it). tarnova-host's device does, because its fields are a few bytes in the record.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnova {

class TextFieldAppender {
 public:
  TextFieldAppender() = default;
  TextFieldAppender(const TextFieldAppender&) = delete;
  TextFieldAppender& operator=(const TextFieldAppender&) = delete;
  virtual ~TextFieldAppender() = default;

  // Does what NewField() and then, on the new field, SetNumber(number) and SetData(the bytes of
  // `text` and one zero byte) do, with the same failures at the same points; the field is not
  // the caller's to change afterwards.
  virtual void AppendTextField(int16_t number, std::string_view text) = 0;
};

}  // namespace tarnova
