// Steps of a test scenario in the order they happened, recorded from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lfc::test {

class Trace {
public:
    void Add(const std::string& step) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_steps.push_back(step);
    }
    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_steps;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_steps;
};

} // namespace lfc::test
