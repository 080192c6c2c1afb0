// The plain message box, reachable from code that has no window of its own.
// The window layer installs the real box at initialisation; until then the
// message goes to standard error.
#pragma once

#include <functional>
#include <string>

// Modal, information icon, empty title, the message as its only text, OK.
void ShowMessage(const std::string& message);
void SetShowMessageHandler(std::function<void(const std::string&)> handler);
