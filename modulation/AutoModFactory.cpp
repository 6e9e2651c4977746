// The one place that maps a type number to a modulator class; each kind adds its case here.

#include "modulation/AutoMod.h"
#include "modulation/MetaMod.h"

AutoMod::Ptr AutoMod::createOfType (int typeNumber)
{
    switch (typeNumber)
    {
        case MOD:
            return new AutoMod();

        case META:
            return new MetaMod();

        case MIDI:
        {
            AutoMod::Ptr mod (new AutoMod());
            mod->setType (MIDI);
            return mod;
        }

        default:
            return nullptr;
    }
}
