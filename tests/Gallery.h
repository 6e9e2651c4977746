#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Pictures for a reviewer to look at (they are looked at, never compared): in $GL_UI_GALLERY_DIR,
// else in "ui-gallery" under the working directory (the build's tests folder under CTest).
namespace gallery
{
    inline juce::File getGalleryFolder()
    {
        const auto fromEnv = juce::SystemStats::getEnvironmentVariable ("GL_UI_GALLERY_DIR", {});
        auto folder = fromEnv.isNotEmpty() ? juce::File (fromEnv)
                                           : juce::File::getCurrentWorkingDirectory().getChildFile ("ui-gallery");
        folder.createDirectory();
        return folder;
    }

    inline bool writePng (const juce::Image& image, const juce::String& name)
    {
        auto file = getGalleryFolder().getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);

        if (! out.openedOk())
            return false;

        return juce::PNGImageFormat().writeImageToStream (image, out) && file.getSize() > 0;
    }
}
