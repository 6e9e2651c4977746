#pragma once

// Where the gallery tests leave their pictures for a reviewer to look at (they are looked at, not
// compared): $GL_UI_GALLERY_DIR, else "ui-gallery" under the working directory (the build's tests
// folder under CTest).

#include <juce_graphics/juce_graphics.h>

namespace gallery
{
    inline juce::File getFolder()
    {
        const auto fromEnv = juce::SystemStats::getEnvironmentVariable ("GL_UI_GALLERY_DIR", {});
        auto folder = fromEnv.isNotEmpty() ? juce::File (fromEnv)
                                           : juce::File::getCurrentWorkingDirectory().getChildFile ("ui-gallery");
        folder.createDirectory();
        return folder;
    }

    inline bool writePng (const juce::Image& image, const juce::String& name)
    {
        // An empty picture (a grab of a window that went meanwhile) would stop libpng, and the test.
        if (! image.isValid() || image.getWidth() == 0 || image.getHeight() == 0)
            return false;

        auto file = getFolder().getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return false;

        if (! juce::PNGImageFormat().writeImageToStream (image, out))
            return false;

        out.flush();
        return file.getSize() > 0;
    }
}
