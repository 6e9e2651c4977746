// How deep the documents nest that the program writes itself, and how deep a document must nest
// before the framework's recursive readers run a thread out of stack: the two ends between which
// the bound of NestingGuard lies.
//
// The first figures come from a full product: a modulator of every kind with links, and the
// program's own equaliser in MIX's chain and in every player's chain (a native effect's session
// holds modulators of its own). The second are found by bisection, each try in a child process of
// its own (an overflow ends it), on a worker thread with the platform's default stack and on one
// with 1 MB, the default of a Windows thread and a common choice of hosts.

#include "../tests/NestedDocuments.h"
#include "../tests/TestHelpers.h"
#include "content/JsonToJuceReader.h"
#include "effects/EffectsHost.h"
#include "engine/GrooveLatheProc.h"
#include "engine/SamplePlayer.h"
#include "framework/MySharedData.h"
#include "framework/NestingGuard.h"
#include "modulation/AutoMod.h"

#include <functional>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    int depthOf (const juce::ValueTree& t)
    {
        int deepest = 0;

        for (const auto& child : t)
            deepest = std::max (deepest, depthOf (child));

        return deepest + 1;
    }

    int depthOf (const juce::XmlElement& e)
    {
        int deepest = 0;

        for (auto* child : e.getChildIterator())
            deepest = std::max (deepest, depthOf (*child));

        return deepest + (e.isTextElement() ? 0 : 1);
    }

    //==============================================================================
    void measureOwnDocuments()
    {
        auto shared = MySharedData::getInstance();
        GrooveLatheProc::offerOwnEffects (*shared);
        const auto equaliser = shared->getNativeEffects()[0];

        GrooveLatheProc product;
        product.setAsMasterProcessor (true);
        product.setPlayConfigDetails (2, 2, 48000.0, 256);
        product.prepareToPlay (48000.0, 256);

        for (int type : { 1, 2, 3, 4, 6, 8 })
            if (auto mod = product.addMod (type))
                mod->addLink (product.getParam (0), 0.5f);

        std::vector<EffectsHost*> chains { product.getEffectsHost() };

        for (int i = 0; i < 6; ++i)
            chains.push_back (product.getPlayer (i)->getEffectsHost());

        for (auto* chain : chains)
            if (chain != nullptr)
                chain->addEffect (std::make_unique<juce::PluginDescription> (equaliser));

        testhelpers::pumpUntil ([&]
        {
            for (auto* chain : chains)
                if (chain != nullptr && (chain->getEffect (0) == nullptr || ! chain->getEffect (0)->isLoaded()))
                    return false;

            return true;
        }, 20000);

        juce::MemoryBlock state;
        product.getStateInformation (state);
        const auto session = juce::ValueTree::readFromData (state.getData(), state.getSize());

        product.setMetaProperty ("name", "Deepest");
        juce::ValueTree preset ("Preset");
        product.writeSessionInto (preset);

        juce::ValueTree playerPreset ("Preset");
        product.getPlayer (0)->writeSessionInto (playerPreset);

        std::cout << "Deepest documents the program writes (levels, the outermost counted)\n"
                  << "  session of the product (a host's project, the kept session): " << depthOf (session) << "\n"
                  << "  preset of the product: " << depthOf (*preset.createXml()) << "\n"
                  << "  preset of a sample player, with its chain: " << depthOf (*playerPreset.createXml()) << "\n"
                  << "  the bound: " << NestingGuard::maxDepth << "\n\n";

        product.releaseResources();
    }

    //==============================================================================
    /** Whether the reader gets through a document of that depth, in a child process, on a thread
        of that stack size (0: the platform's default). */
    bool survives (const std::function<void (int)>& read, int levels, size_t stackBytes)
    {
        std::cout.flush();
        const pid_t child = fork();

        if (child == 0)
        {
            struct Reader : juce::Thread
            {
                Reader (std::function<void()> j, size_t stack) : juce::Thread ("reader", stack), job (std::move (j)) {}
                void run() override { job(); }
                std::function<void()> job;
            };

            alarm (120);
            Reader reader ([&] { read (levels); }, stackBytes);
            reader.startThread();
            reader.waitForThreadToExit (-1);
            _exit (0);
        }

        int status = 0;
        waitpid (child, &status, 0);
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    /** The deepest document the reader survived and the shallowest it did not, to within 2 %. */
    std::pair<int, int> findOverflow (const std::function<void (int)>& read, size_t stackBytes)
    {
        int low = 64, high = 4000000;

        if (! survives (read, low, stackBytes))
            return { 0, low };

        while (high - low > low / 50)
        {
            const int middle = low + (high - low) / 2;
            (survives (read, middle, stackBytes) ? low : high) = middle;
        }

        return { low, high };
    }

    void measureOverflows()
    {
        struct Reader { const char* name; std::function<void (int)> read; };

        const Reader readers[] = {
            { "juce::parseXML", [] (int n)
            {
                juce::ignoreUnused (juce::parseXML (testhelpers::repeated ("<a>", n) + testhelpers::repeated ("</a>", n)));
            } },
            { "juce::parseXML, then ValueTree::fromXml", [] (int n)
            {
                if (auto xml = juce::parseXML (testhelpers::repeated ("<a>", n) + testhelpers::repeated ("</a>", n)))
                    juce::ignoreUnused (juce::ValueTree::fromXml (*xml));
            } },
            { "juce::JSON::parse", [] (int n)
            {
                juce::var parsed;
                juce::ignoreUnused (juce::JSON::parse (testhelpers::repeated ("[", n) + testhelpers::repeated ("]", n), parsed));
            } },
            { "juce::JSON::parse, then the reply's tree", [] (int n)
            {
                juce::var parsed;

                if (juce::JSON::parse (testhelpers::repeated ("[", n) + testhelpers::repeated ("]", n), parsed).wasOk())
                    JsonToJuceReader::jsonToValueTree (parsed, juce::ValueTree ("response"), 0);
            } },
            { "juce::ValueTree::readFromData", [] (int n)
            {
                const auto data = testhelpers::nestedTreeData (n);
                juce::ignoreUnused (juce::ValueTree::readFromData (data.getData(), data.getSize()));
            } },
        };

        std::cout << "Depth at which the framework's readers overflow a thread's stack (survived / overflowed)\n";

        for (const auto& r : readers)
        {
            for (const size_t stack : { (size_t) 0, (size_t) 1 << 20 })
            {
                const auto [survived, overflowed] = findOverflow (r.read, stack);
                std::cout << "  " << r.name << ", " << (stack == 0 ? "default stack" : "1 MB stack")
                          << ": " << survived << " / " << overflowed << std::endl;
            }
        }
    }
}

int main()
{
    // The bisection forks before any thread of the framework's is started.
    measureOverflows();

    juce::ScopedJuceInitialiser_GUI gui;
    measureOwnDocuments();
    return 0;
}
