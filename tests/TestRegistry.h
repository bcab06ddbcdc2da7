#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// Each test file registers its QtTest class with TANDREL_TEST(ClassName);
// TestMain runs every registered class of the program it is linked into.
namespace TestRegistry {

using Factory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<Factory>& factories()
{
    static std::vector<Factory> list;
    return list;
}

template <class TestClass>
struct Registration {
    Registration()
    {
        factories().push_back([] { return std::make_unique<TestClass>(); });
    }
};

} // namespace TestRegistry

#define TANDREL_TEST(TestClass) \
    static TestRegistry::Registration<TestClass> registration_##TestClass;
