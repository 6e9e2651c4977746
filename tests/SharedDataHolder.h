#pragma once

#include <gtest/gtest.h>
#include "framework/MySharedData.h"

namespace testhelpers
{
    /** Keeps the process's shared state alive for the rest of the test run and lets it go when
        the tests end, while JUCE is still running (it writes its files as it goes). */
    inline std::shared_ptr<MySharedData> holdSharedDataUntilTestsEnd()
    {
        struct Holder : ::testing::Environment
        {
            void TearDown() override { shared.reset(); }
            std::shared_ptr<MySharedData> shared;
        };

        static Holder* holder = static_cast<Holder*> (::testing::AddGlobalTestEnvironment (new Holder()));

        if (holder->shared == nullptr)
            holder->shared = MySharedData::getInstance();

        return holder->shared;
    }

    /** Processing rate, tempo and metre as the modulators read them from the shared data. */
    inline std::shared_ptr<MySharedData> setSharedTiming (float processingRate, double bpm = 120.0, int numerator = 4)
    {
        auto sd = holdSharedDataUntilTestsEnd();
        sd->deviceSetup.sampleRate = 0.0;
        sd->setProcessingDetails (processingRate, 512);
        sd->playHead.changePosition ([bpm, numerator] (juce::AudioPlayHead::PositionInfo& p)
        {
            p.setBpm ((double) (float) bpm);
            p.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
            p.setPpqPosition (0.0);
        });
        return sd;
    }
}
