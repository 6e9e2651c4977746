#pragma once

#include "StandaloneDesk.h"

#include <juce_graphics/juce_graphics.h>
#include <regex>

// Real X events (xdotool) and screen grabs (xwd) on a desk's display, for tests that use the
// running program as a person would.
namespace deskdriving
{
    using standalonedesk::runAndRead;
    using standalonedesk::toolExists;

    inline bool canDrive()      { return toolExists ("xdotool") && toolExists ("xwd"); }

    /** The screen area of the first window with that title, empty when there is none. */
    inline juce::Rectangle<int> findWindowArea (const StandaloneDesk& desk, const std::string& title)
    {
        // xwininfo's tree lines end in "WxH+x+y  +absoluteX+absoluteY".
        const auto tree = runAndRead ("DISPLAY=" + desk.display + " xwininfo -root -tree 2>/dev/null");
        const std::regex line ("\"" + title + "\": \\([^)]*\\)\\s+(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
        std::smatch m;

        if (std::regex_search (tree, m, line))
            return { std::stoi (m[3]), std::stoi (m[4]), std::stoi (m[1]), std::stoi (m[2]) };

        return {};
    }

    inline void click (const StandaloneDesk& desk, juce::Point<int> p)
    {
        std::system (("DISPLAY=" + desk.display + " xdotool mousemove " + std::to_string (p.x) + " " + std::to_string (p.y)
                      + " sleep 0.2 click 1 >/dev/null 2>&1").c_str());
    }

    /** Presses at one point, moves to another with the button held and lets go there. */
    inline void drag (const StandaloneDesk& desk, juce::Point<int> from, juce::Point<int> to)
    {
        const auto at = [] (juce::Point<int> p) { return std::to_string (p.x) + " " + std::to_string (p.y); };
        std::system (("DISPLAY=" + desk.display + " xdotool mousemove " + at (from) + " sleep 0.2 mousedown 1 sleep 0.5 mousemove "
                      + at ((from + to) / 2) + " sleep 0.3 mousemove " + at (to) + " sleep 0.3 mouseup 1 >/dev/null 2>&1").c_str());
    }

    /** The whole screen from xwd's dump (24 or 32 bits a pixel, either byte order). */
    inline juce::Image grabScreen (const StandaloneDesk& desk)
    {
        const auto dump = juce::File::createTempFile (".xwd");
        std::system (("DISPLAY=" + desk.display + " xwd -root -silent > '" + dump.getFullPathName().toStdString() + "' 2>/dev/null").c_str());

        juce::MemoryBlock data;
        dump.loadFileAsData (data);
        dump.deleteFile();

        if (data.getSize() < 100)
            return {};

        const auto* bytes = static_cast<const juce::uint8*> (data.getData());
        const auto field = [bytes] (int i) { return (int) juce::ByteOrder::bigEndianInt (bytes + 4 * i); };

        const int headerSize = field (0), width = field (4), height = field (5), byteOrder = field (7);
        const int pixelBytes = field (11) / 8, bytesPerLine = field (12), numColours = field (19);
        const size_t start = (size_t) headerSize + (size_t) numColours * 12;

        if ((pixelBytes != 3 && pixelBytes != 4) || width <= 0 || height <= 0
             || data.getSize() < start + (size_t) bytesPerLine * (size_t) height)
            return {};

        juce::Image image (juce::Image::RGB, width, height, false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
            {
                const auto* p = bytes + start + (size_t) y * (size_t) bytesPerLine + (size_t) (x * pixelBytes);
                const bool lsbFirst = byteOrder == 0;
                const auto r = lsbFirst ? p[2] : p[pixelBytes - 3];
                const auto g = lsbFirst ? p[1] : p[pixelBytes - 2];
                const auto b = lsbFirst ? p[0] : p[pixelBytes - 1];
                pixels.setPixelColour (x, y, juce::Colour (r, g, b));
            }
        }

        return image;
    }
}
