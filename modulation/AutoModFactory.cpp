// The one place that maps a type number to a modulator class; each kind adds its case here.

#include "modulation/AutoMod.h"
#include "modulation/MetaMod.h"
#include "modulation/WaveGenMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/ADSRMod.h"
#include "modulation/SeqMod.h"
#include "modulation/CurveMod.h"
#include "modulation/AudioMod.h"

// Makes a new modulator for a type number and returns it in a counted pointer, so the receiver's
// reference keeps it alive; a number without a case gives null.
AutoMod::Ptr AutoMod::createOfType (int typeNumber)
{
    switch (typeNumber)
    {
        case MOD:
            return new AutoMod();

        case LFO:
            return new WaveGenMod();

        case ENV:
            return new EnvFollMod();

        case ADSR:
            return new ADSRMod();

        case SEQ:
            return new SeqMod();

        case META:
            return new MetaMod();

        case CURVE:
            return new CurveMod();

        // No class of its own: a plain AutoMod relabelled by setType. The Ptr holds it from the
        // start, so the count owns it during the setup.
        case MIDI:
        {
            AutoMod::Ptr mod (new AutoMod());
            mod->setType (MIDI);
            return mod;
        }

        case AUDIO:
            return new AudioMod();

        default:
            return nullptr;
    }
}
