// What the fake system-call layers share: the calls a test makes fail, each with its errno.
#pragma once

#include <cerrno>
#include <map>
#include <string>

// A call named here fails with its errno: fails("open") sets errno and says true.
struct FailureTable {
    std::map<std::string, int> failures;  // call name -> errno

    bool fails(const std::string& name) {
        const auto f = failures.find(name);
        if (f == failures.end()) return false;
        errno = f->second;
        return true;
    }
};
