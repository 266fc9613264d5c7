// kelcounter 65 and kelimagesize 102: single tags without body, their
// instruction appended before the slots compile.
//   kelcounter: Value ("-1"), FrameThick ("6"), FrameColor, DigitStyle,
//     UseStrip ("1"), SubDir; the three defaults are bare numbers, always
//     compiled.
//   kelimagesize: File (required: "FileName string can not be empty in %s",
//     still compiled to an empty string), Password, Width, Height, Ret (the
//     last three the variables that receive the results).
#pragma once

#include "server/compiler/opcodes/counter.h"
#include "server/compiler/opcodes/image_size.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The compile partners: the attribute texts in slot order.
int compileCounterAttrs(const TagParse& parse, const vxstring (&texts)[CounterSlot::FixedCount]);
int compileImageSizeAttrs(const TagParse& parse,
                          const vxstring (&texts)[ImageSizeSlot::FixedCount]);
