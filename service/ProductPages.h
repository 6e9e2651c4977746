#pragma once

#include "Store.h"

#include <string>
#include <vector>

/** The products' pages the program opens in the browser (its update page and its "Download
    Plugins" command): "products/" lists every product the maker announces, "products/<name>"
    shows one, <name> being the product's name reduced to letters, digits and "_" (as the program
    reduces it), with its current version and its installer when one is offered. */
class ProductPages
{
public:
    /** The name with every character but a-z, A-Z, 0-9 and "_" left out ("My Synth 2!" gives
        "MySynth2"). */
    static std::string reduceName (const std::string& product);

    /** The list of products, each linking to its page (relative links, so the pages work under
        whatever address the service is reached through). */
    static std::string renderIndex (const std::vector<Store::Version>& versions);

    /** One product's page. */
    static std::string renderProduct (const Store::Version& version);

    /** The page for a name that is no product. */
    static std::string renderUnknown (const std::string& name);
};
