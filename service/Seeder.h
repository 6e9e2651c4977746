#pragma once

#include "Catalogue.h"

#include <string>
#include <vector>

/** Fills a store from a catalogue folder: a "catalogue.json" that names producers, audio packs
    with their clips and previews, preset packs with their preset files, news and current
    versions, and the files it names (paths relative to the folder, or absolute). Every file
    passes the same checks as an upload; an item whose file fails them is left out and reported. */
class Seeder
{
public:
    explicit Seeder (Catalogue&);

    /** Imports the catalogue; false when it could not be read at all. What was left out is in
        getProblems(). */
    bool import (const std::string& catalogueFolder);

    const std::vector<std::string>& getProblems() const noexcept { return problems; }
    int getImportedItems() const noexcept { return items; }

private:
    std::string resolve (const std::string& path) const;
    std::string readFile (const std::string& path) const;
    std::string addImage (const std::string& path, const std::string& folder, const std::string& name);

    Catalogue& catalogue;
    std::string folder;
    std::vector<std::string> problems;
    int items = 0;
};
