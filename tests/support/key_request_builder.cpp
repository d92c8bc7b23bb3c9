#include "key_request_builder.h"

namespace kc::test {

::testing::AssertionResult wellLinked(const KeyOptionNode* first) {
    const KeyOptionNode* before = nullptr;
    std::size_t index = 0;
    for (const KeyOptionNode* node = first; node != nullptr; node = node->next, ++index) {
        if (node->previous != before) {
            return ::testing::AssertionFailure()
                   << "node " << index << ": previous does not point to the node before it";
        }
        before = node;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kc::test
