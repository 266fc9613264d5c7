/*
 * Turns a hit count into a GIF. renderCounterImage copies the counter folder from the admin
 * settings under configMutex and passes it to renderCounterImageIn. That function builds options
 * and frame, turns the count into digit text, and composes the digits in one of two ways: from one
 * GIF per character, or by cropping segments out of a strip GIF whose comment lists the segment
 * bounds. The result is framed by decorateCounterImage, written with WriteGIF and freed. Each
 * failure on the composition path first writes a small error GIF to the output path through
 * writeErrorImage, so a failure still yields a file unless the error image itself cannot be
 * created.
 */
#include "server/builtins/image/hit_counter.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "server/builtins/image/bitmap_font.h"
#include "server/builtins/image/gif_codec.h"
#include "server/builtins/image/image_draw.h"
#include "server/builtins/image/image_struct.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/admin_settings.h"

namespace {

// Texts drawn into the error GIF by writeErrorImage; each one sets that image's width, at one font
// cell per character plus 10 pixels.
const char kNoDigitSize[] = "Unable to determine digit image size!";
const char kCombineFailed[] = " FAILED to combine digit images!";
const char kNoBaseImage[] = "Unable to create base image!";
const char kNoStrip[] = "Unable to read strip image!";
const char kNoStripInfo[] = "No info about strip found in GIF comment ext.!";
const char kNoSegmentInfo[] = "No string segment info found in GIF comment ext.!";
const char kNoSegArray[] = "Memory Allocation Failed for seg_array!";
const char kStripMismatch[] = "Strip info mismatch in GIF comment ext.!";
const char kNoExtract[] = "Failed to extract image from strip!";

// The image name of a character, and whether it is a digit (whose single
// image lies directly in the digit folder); null when it has none.
const char* characterImageName(char c, bool& digit) {
    // Indexed by c - '0', so the range test just below must pass before the lookup.
    static const char* const kDigits[] = {"zero", "one", "two",   "three", "four",
                                          "five", "six", "seven", "eight", "nine"};
    digit = c >= '0' && c <= '9';
    if (digit)
        return kDigits[c - '0'];
    // Both cases of A and P share the am and pm images; any other character has no image, which
    // makes composeSingles give up on the whole counter.
    switch (c) {
        case ':':
            return "colon";
        case 'A':
        case 'a':
            return "am";
        case 'P':
        case 'p':
            return "pm";
        case ',':
            return "comma";
        case '-':
            return "dash";
        default:
            return nullptr;
    }
}

// The strip segment of a character, or -1.
int characterSegment(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Segments 0 to 9 are the digits and 10 to 14 the punctuation, the same characters
    // characterImageName accepts; composeStrip also rejects a segment at or past the strip's
    // declared count.
    switch (c) {
        case ':':
            return 10;
        case 'A':
        case 'a':
            return 11;
        case 'P':
        case 'p':
            return 12;
        case ',':
            return 13;
        case '-':
            return 14;
        default:
            return -1;
    }
}

// A sub folder that stays below the counter folder: relative, and never
// climbing above its start.
bool subDirStaysInside(const char* subDir) {
    // Absent or empty means no sub folder at all, which digitDirectoryOf also treats as none.
    if (subDir == nullptr || subDir[0] == '\0')
        return true;
    // A leading separator is refused outright, before any segment is counted.
    if (subDir[0] == '/' || subDir[0] == '\\')
        return false;
    // depth counts the named folders entered so far: '..' leaves one, while '.' and empty segments
    // from doubled separators change nothing. Example: 'a/../b' goes 1, 0, 1 and passes; 'a/../..'
    // reaches -1 and is refused there.
    int depth = 0;
    const char* segment = subDir;
    for (const char* c = subDir;; ++c) {
        if (*c == '/' || *c == '\\' || *c == '\0') {
            size_t length = static_cast<size_t>(c - segment);
            if (length == 2 && segment[0] == '.' && segment[1] == '.') {
                if (--depth < 0)
                    return false;
            } else if (length > 0 && !(length == 1 && segment[0] == '.')) {
                ++depth;
            }
            // The terminator also closes the final segment, so that segment is checked before the
            // loop ends.
            if (*c == '\0')
                break;
            segment = c + 1;
        }
    }
    return true;
}

// Any separator or '..' anywhere is refused, because the style is pasted straight into the strip
// file name and, for single files, into a folder path; an empty style passes.
bool digitStyleIsPlain(const std::string& style) {
    return style.find('/') == std::string::npos && style.find('\\') == std::string::npos &&
           style.find("..") == std::string::npos;
}

// With no configured folder, the current directory is used: sub folder 'digits' gives './digits',
// and no sub folder gives '.'.
std::string digitDirectoryOf(const std::string& counterGifPath, const char* subDir) {
    bool hasSub = subDir != nullptr && subDir[0] != '\0';
    if (counterGifPath.empty())
        return hasSub ? std::string("./") + subDir : std::string(".");
    return hasSub ? counterGifPath + "/" + subDir : counterGifPath;
}

// Works in two passes. The first probes every file's size so the canvas can be made once, with the
// summed widths and the tallest height. The second loads each file and pastes it along the top
// edge at a running x offset. Example: '007' with zero and seven images 12 and 14 pixels wide, all
// 20 high, gives a 38 by 20 canvas. Shorter images leave the rows below them as the canvas was
// created. A refused folder or an unknown character writes the size error before any file is
// touched.
ImageStruct* composeSingles(const std::string& digits, const CounterOptions& options,
                            const char* outputPath, const std::string& directory, bool refused) {
    std::vector<std::string> files;
    uint64_t width = 0;
    unsigned int height = 0;
    for (char c : digits) {
        bool digit = false;
        const char* name = characterImageName(c, digit);
        unsigned int w = 0, h = 0;
        if (refused || name == nullptr) {
            writeErrorImage(kNoDigitSize, outputPath);
            return nullptr;
        }
        // Digits lie directly in the folder; other characters are looked up in the style's sub
        // folder.
        std::string file = digit ? directory + "/" + name + ".gif"
                                 : directory + "/" + options.digitStyle + "/" + name + ".gif";
        if (ProbeGIFSize(file.c_str(), &w, &h) != IMAGE_OK) {
            writeErrorImage(kNoDigitSize, outputPath);
            return nullptr;
        }
        files.push_back(file);
        // The sum is 64-bit, so many wide images cannot wrap it before it is compared with
        // kMaxImagePixels.
        width += w;
        if (h > height)
            height = h;
    }
    // A width above kMaxImagePixels is reported the same way as a failed allocation.
    ImageStruct* canvas = width <= kMaxImagePixels ? NewBaseImage(static_cast<long>(width), height,
                                                                  0, 0, 0, DIRECT_CLASS)
                                                   : nullptr;
    if (canvas == nullptr) {
        writeErrorImage(kNoBaseImage, outputPath);
        return nullptr;
    }
    long offset = 0;
    for (const std::string& file : files) {
        ImageStruct* digit = LoadGIFFile(file.c_str());
        if (digit == nullptr) {
            FreeImageStruct(&canvas);
            writeErrorImage(kCombineFailed, outputPath);
            return nullptr;
        }
        FlattenOnto(canvas, digit, kFlattenReplace, offset, 0);
        // The offset advances by the loaded image's own width, not by the probed one.
        offset += digit->columns;
        FreeImageStruct(&digit);
    }
    return canvas;
}

// The strip's GIF comment holds colon-separated numbers: a segment count n followed by n + 1 x
// boundaries, so segment s spans from boundary s to boundary s + 1. Example: '3:0:10:20:30' holds
// three 10-pixel segments, and '1' is cropped from x 10 with width 10. Each piece takes the
// strip's full height, and the pieces are laid left to right on one canvas.
ImageStruct* composeStrip(const std::string& digits, const CounterOptions& options,
                          const char* outputPath, const std::string& directory, bool refused) {
    std::string file = directory + "/strip" + options.digitStyle + ".gif";
    // A refused style or folder is reported as an unreadable strip, without opening any file.
    ImageStruct* strip = refused ? nullptr : LoadGIFFile(file.c_str());
    if (strip == nullptr) {
        writeErrorImage(kNoStrip, outputPath);
        return nullptr;
    }
    // Frees the strip and writes the error image; each exit after the load goes through this or
    // frees the strip itself, so the strip is released once.
    auto fail = [&](const char* text) -> ImageStruct* {
        FreeImageStruct(&strip);
        writeErrorImage(text, outputPath);
        return nullptr;
    };
    if (strip->comments == nullptr)
        return fail(kNoStripInfo);
    const std::string comment = strip->comments;
    // Only a comment whose first character is a digit is read as segment info.
    if (comment.empty() || !std::isdigit(static_cast<unsigned char>(comment[0])))
        return fail(kNoSegmentInfo);
    // The count is checked against the numbers present before anything
    // is allocated for them.
    std::vector<std::string> tokens;
    size_t position = 0;
    std::string token;
    while (nextStripToken(comment, position, token))
        tokens.push_back(token);
    // An empty token list parses as 0 and then fails the check below, since 0 + 2 differs from 0.
    long count = std::strtol(tokens.empty() ? "" : tokens[0].c_str(), nullptr, 10);
    // The count must match exactly: too few or too many boundaries are both a mismatch, and a
    // negative count is refused before the unsigned addition.
    if (count < 0 || static_cast<unsigned long>(count) + 2 != tokens.size())
        return fail(kStripMismatch);
    std::vector<long> segments;
    try {
        // segments[0] keeps the count itself, so boundary k of the comment lands at index k + 1.
        segments.resize(tokens.size());
    } catch (const std::bad_alloc&) {
        return fail(kNoSegArray);
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        long value = std::strtol(tokens[i].c_str(), nullptr, 10);
        // Values are clamped to the int range; a token that is not a number reads as 0 through
        // strtol.
        segments[i] = value < INT_MIN ? INT_MIN : (value > INT_MAX ? INT_MAX : value);
    }
    // Each character's piece: its segment must exist and lie inside the strip.
    std::vector<CropRect> pieces;
    uint64_t width = 0;
    for (char c : digits) {
        int segment = characterSegment(c);
        // segment < count also keeps segment + 2 inside segments, whose size is count + 2.
        if (segment < 0 || segment >= count)
            return fail(kStripMismatch);
        CropRect rect;
        rect.x = segments[static_cast<size_t>(segment) + 1];
        // Boundaries that do not increase give a zero or negative width, which the test below
        // refuses.
        rect.width = segments[static_cast<size_t>(segment) + 2] - rect.x;
        rect.y = 0;
        rect.height = strip->rows;
        if (rect.width <= 0 || rect.x < 0 ||
            rect.x + rect.width > static_cast<long>(strip->columns))
            return fail(kNoExtract);
        pieces.push_back(rect);
        width += static_cast<uint64_t>(rect.width);
    }
    // The canvas takes the strip's row count, which matches every piece's height.
    ImageStruct* canvas =
        width <= kMaxImagePixels
            ? NewBaseImage(static_cast<long>(width), strip->rows, 0, 0, 0, DIRECT_CLASS)
            : nullptr;
    if (canvas == nullptr)
        return fail(kNoBaseImage);
    long offset = 0;
    for (const CropRect& rect : pieces) {
        // Cropping can still fail on allocation; the canvas is freed here and the strip by fail.
        ImageStruct* piece = CropToRect(strip, &rect);
        if (piece == nullptr) {
            FreeImageStruct(&canvas);
            return fail(kNoExtract);
        }
        FlattenOnto(canvas, piece, kFlattenReplace, offset, 0);
        offset += piece->columns;
        FreeImageStruct(&piece);
    }
    // The strip is needed only until the last piece has been cropped.
    FreeImageStruct(&strip);
    return canvas;
}

// composeCounterDigits with the refusal of a digit folder or style that
// would leave the counter folder.
ImageStruct* composeDigits(const std::string& digits, const CounterOptions& options,
                           const char* outputPath, const std::string& directory, bool refused) {
    // A nonzero useStrip selects the strip; zero selects single files.
    return options.useStrip != 0 ? composeStrip(digits, options, outputPath, directory, refused)
                                 : composeSingles(digits, options, outputPath, directory, refused);
}

}  // namespace

// Leading and repeated colons are skipped, and position is left on the colon that ends the token,
// so the next call skips it. Example: '3::0' yields '3', then '0', then false.
bool nextStripToken(const std::string& text, size_t& position, std::string& token) {
    while (position < text.size() && text[position] == ':')
        ++position;
    if (position >= text.size())
        return false;
    size_t end = text.find(':', position);
    if (end == std::string::npos)
        end = text.size();
    token = text.substr(position, end - position);
    position = end;
    return true;
}

// Both are reset to their member defaults: a six-digit minimum, strip mode with style 'A', no
// frame, thickness 6 and frame colour 100, 139, 216.
void initCounterOptions(CounterOptions& options, CounterFrame& frame) {
    options = CounterOptions();
    frame = CounterFrame();
}

// Accepts 'r;g;b' or 'r,g,b'. Each value is narrowed to unsigned char, which keeps it modulo 256,
// so 300 becomes 44 and -1 becomes 255. On failure the frame keeps its colour.
bool parseFrameColor(const char* text, CounterFrame& frame) {
    int red = 0, green = 0, blue = 0;
    if (std::sscanf(text, "%d;%d;%d", &red, &green, &blue) != 3 &&
        std::sscanf(text, "%d,%d,%d", &red, &green, &blue) != 3)
        return false;
    frame.red = static_cast<unsigned char>(red);
    frame.green = static_cast<unsigned char>(green);
    frame.blue = static_cast<unsigned char>(blue);
    return true;
}

// The text is cut to its first ten characters and left-padded with zeros to six. Example: 42 gives
// '000042'. -5 gives '0000-5', with the minus drawn as the dash image. -2147483648 loses its last
// digit to the cut.
std::string counterDigitsText(int count) {
    std::string digits = std::to_string(count);
    if (digits.size() > 10)
        digits.resize(10);
    if (digits.size() < 6)
        digits.insert(0, 6 - digits.size(), '0');
    return digits;
}

ImageStruct* composeCounterDigits(const std::string& digits, const CounterOptions& options,
                                  const char* outputPath, const std::string& digitDirectory) {
    // The directory is taken as given; no refusal is applied on this path.
    return composeDigits(digits, options, outputPath, digitDirectory, false);
}

void decorateCounterImage(ImageStruct** image, const CounterOptions& options,
                          const CounterFrame& frame) {
    // Only drawFrame decides whether a frame is drawn; a missing image is left alone.
    if (!options.drawFrame || image == nullptr || *image == nullptr)
        return;
    // Sizes are computed in 64 bits, so a large thickness cannot wrap the int sizes that FrameSpec
    // takes.
    int64_t thickness = frame.thickness;
    int64_t width = static_cast<int64_t>((*image)->columns) + 2 * thickness;
    int64_t height = static_cast<int64_t>((*image)->rows) + 2 * thickness;
    // A frame too large to draw leaves the digits unframed.
    if (width > INT_MAX || height > INT_MAX)
        return;
    FrameSpec spec;
    std::memset(&spec, 0, sizeof(spec));
    // The thickness becomes the margin on each side, and each bevel is a quarter of it plus one.
    // Example: thickness 5 gives bevels of 2 and 2 with a 1-pixel flat band between them;
    // thickness 2 gives bevels of 1 and 1 and no flat band. For any thickness of 2 or more, the
    // two bevels fit inside the margin, as FrameWithBevel requires.
    spec.x = frame.thickness;
    spec.y = frame.thickness;
    spec.innerBevel = frame.thickness / 4 + 1;
    spec.outerBevel = frame.thickness / 4 + 1;
    spec.width = static_cast<int>(width);
    spec.height = static_cast<int>(height);
    spec.frameColor.red = frame.red;
    spec.frameColor.green = frame.green;
    spec.frameColor.blue = frame.blue;
    // The shades are derived from the frame colour: 125 selects ShadeColor's lightening rule and
    // 135 its darkening scale.
    ShadeColor(&spec.highlightColor, frame.red, frame.green, frame.blue, 125);
    ShadeColor(&spec.shadowColor, frame.red, frame.green, frame.blue, 135);
    ImageStruct* framed = FrameWithBevel(*image, &spec);
    // On failure the unframed image is kept, and the caller still writes it.
    if (framed == nullptr)
        return;
    FreeImageStruct(image);
    *image = framed;
}

// The image is sized from the text: one font cell per character plus a 5-pixel margin on each
// side, then wrapped in the default 2-pixel bevel frame. If framing fails, the unframed text image
// is written. If even the base image cannot be made, a note goes to stderr and no file is written.
void writeErrorImage(const char* text, const char* outputPath) {
    const BitmapFont& font = builtinBitmapFont();
    long length = static_cast<long>(std::strlen(text));
    ImageStruct* image =
        NewBaseImage(length * font.width + 10, font.height + 10, 0, 0, 0, DIRECT_CLASS);
    if (image == nullptr) {
        std::fputs(" Unable to create base image for string!\n", stderr);
        return;
    }
    TextStyle style = {1, 255, 255, 0, 0, 0, 0};
    DrawBitmapText(image, &font, 5, 5, text, &style);
    FrameSpec spec;
    SetFrameDefaults(image->columns, image->rows, &spec);
    ImageStruct* framed = FrameWithBevel(image, &spec);
    if (framed != nullptr) {
        FreeImageStruct(&image);
        image = framed;
    }
    WriteGIF(image, outputPath);
    FreeImageStruct(&image);
}

// The order of steps matters. The colour is parsed before the thickness decides drawFrame. The
// style is cleared for single files before the refusal check, so the style can only cause a
// refusal in strip mode.
void renderCounterImageIn(const std::string& counterGifPath, const char* outputPath, int count,
                          int frameThickness, const char* frameColor, const char* digitStyle,
                          int useStrip, const char* subDir) {
    std::string directory = digitDirectoryOf(counterGifPath, subDir);
    CounterOptions options;
    CounterFrame frame;
    initCounterOptions(options, frame);
    frame.thickness = frameThickness;
    // A colour that parses, together with the default thickness of 6, lowers the thickness to 5;
    // any other thickness is kept as given.
    if (frameColor != nullptr && frameColor[0] != '\0' && parseFrameColor(frameColor, frame) &&
        frame.thickness == 6)
        frame.thickness = 5;
    if (digitStyle != nullptr && digitStyle[0] != '\0')
        options.digitStyle = digitStyle;
    options.useStrip = useStrip;
    if (useStrip == 0)
        options.digitStyle.clear();
    // A thickness below 2, including zero and negative values, draws no frame.
    options.drawFrame = frame.thickness >= 2;
    // Sub folder and style may come from request data: the digit files
    // stay inside the counter folder.
    bool refused = !subDirStaysInside(subDir) || !digitStyleIsPlain(options.digitStyle);

    ImageStruct* image =
        composeDigits(counterDigitsText(count), options, outputPath, directory, refused);
    // A null image means the error GIF has already been written to outputPath.
    if (image == nullptr)
        return;
    decorateCounterImage(&image, options, frame);
    WriteGIF(image, outputPath);
    FreeImageStruct(&image);
}

void renderCounterImage(const char* outputPath, int count, int frameThickness,
                        const char* frameColor, const char* digitStyle, int useStrip,
                        const char* subDir) {
    std::string counterGifPath;
    {
        // Only the copy of the setting is made under configMutex; drawing and file access run with
        // the lock released.
        std::lock_guard<ProcessMutex> hold(configMutex);
        counterGifPath = adminSettings.CounterGifPath;
    }
    renderCounterImageIn(counterGifPath, outputPath, count, frameThickness, frameColor, digitStyle,
                         useStrip, subDir);
}
