// The recipe module in one include: records, catalog, inheritance, library
// changes, checks and files. Workspace creation starts from
// recipe_catalog_list + recipe_chain_resolve and ends with
// library_workspace_create_record.
#pragma once

#include "recipes/recipe_catalog.hpp"
#include "recipes/recipe_file.hpp"
#include "recipes/recipe_library.hpp"
#include "recipes/recipe_resolve.hpp"
#include "recipes/recipe_store.hpp"
#include "records/recipe_record.hpp"
