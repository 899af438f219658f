#pragma once
// The class name that a Login-page item ("%s[%s]": name and description)
// stands for.
#include <string>
#include <string_view>

std::string ClassNameOfItem(std::string_view item);
