#pragma once

#include <juce_graphics/juce_graphics.h>

#include <type_traits>

/**
    A 64-bit fingerprint of what a view draws: the values its paint reads (sizes, colours, texts,
    engine state reduced to what can be seen), fed in one after another. A view keeps the
    fingerprint of what it last drew and repaints only when the fingerprint of what it would draw
    now differs, so a view whose content did not change costs nothing on the display.
*/
class DrawnState
{
public:
    DrawnState& addBytes (const void* data, size_t numBytes) noexcept
    {
        // FNV-1a: fast, and collisions between two consecutive states are not a practical risk.
        auto* bytes = static_cast<const juce::uint8*> (data);

        for (size_t i = 0; i < numBytes; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;

        return *this;
    }

    template <typename Value, std::enable_if_t<std::is_arithmetic_v<Value> || std::is_enum_v<Value>, int> = 0>
    DrawnState& add (Value value) noexcept                  { return addBytes (&value, sizeof (value)); }

    DrawnState& add (juce::Colour c) noexcept               { return add (c.getARGB()); }
    DrawnState& add (const juce::String& s) noexcept        { return addBytes (s.toRawUTF8(), s.getNumBytesAsUTF8()).add ((int) 0); }

    template <typename Coordinate>
    DrawnState& add (juce::Rectangle<Coordinate> r) noexcept
    {
        return add (r.getX()).add (r.getY()).add (r.getWidth()).add (r.getHeight());
    }

    template <typename Coordinate>
    DrawnState& add (juce::Point<Coordinate> p) noexcept    { return add (p.x).add (p.y); }

    juce::uint64 get() const noexcept                       { return hash; }

    bool operator== (const DrawnState& other) const noexcept { return hash == other.hash; }
    bool operator!= (const DrawnState& other) const noexcept { return hash != other.hash; }

private:
    juce::uint64 hash = 0xcbf29ce484222325ull;
};

/** The fingerprint of what a view drew last: a view hands it the fingerprint of what it would
    draw now and repaints when told that differs. */
class LastDrawnState
{
public:
    /** Keeps state; true when it differs from the one kept before. */
    bool changeTo (juce::uint64 state) noexcept
    {
        if (state == last)
            return false;

        last = state;
        return true;
    }

private:
    juce::uint64 last = 0;
};
