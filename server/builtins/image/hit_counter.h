// The hit counter: draws a number as a GIF made of digit images (single
// files or one strip) in a bevelled frame, and writes it to a file. A
// failure is shown in the image itself: the file then receives a small GIF
// showing the error text. Nothing is kept between drawings, so requests
// draw counters in parallel.
#pragma once

#include <string>

struct ImageStruct;

struct CounterOptions {
    int minDigits = 6;
    bool padWithZeros = true;
    int useStrip = 1;
    std::string digitStyle = "A";
    bool drawFrame = false;
};

struct CounterFrame {
    int thickness = 6;
    unsigned char red = 100, green = 139, blue = 216;
};

// Writes the counter GIF, or an error GIF, to outputPath. The digit images
// are read below [Admin] CounterGifPath (and subDir); a subDir or digit
// style that would leave that folder draws the error image of a missing
// file instead.
void renderCounterImage(const char* outputPath, int count, int frameThickness,
                        const char* frameColor, const char* digitStyle, int useStrip,
                        const char* subDir);

// The same with the digit folder given (the configuration's part already
// applied); for the tests.
void renderCounterImageIn(const std::string& counterGifPath, const char* outputPath, int count,
                          int frameThickness, const char* frameColor, const char* digitStyle,
                          int useStrip, const char* subDir);

// A GIF showing the text in yellow on black in the default frame.
void writeErrorImage(const char* text, const char* outputPath);

// Internal steps, named for the tests.
void initCounterOptions(CounterOptions& options, CounterFrame& frame);
bool parseFrameColor(const char* text, CounterFrame& frame);
std::string counterDigitsText(int count);
ImageStruct* composeCounterDigits(const std::string& digits, const CounterOptions& options,
                                  const char* outputPath, const std::string& digitDirectory);
void decorateCounterImage(ImageStruct** image, const CounterOptions& options,
                          const CounterFrame& frame);
// The next ":"-separated piece of a strip comment from `position` on (empty
// pieces skipped); false at the end. The state is the caller's.
bool nextStripToken(const std::string& text, size_t& position, std::string& token);
