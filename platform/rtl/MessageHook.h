// The hook through which code that has no window of its own shows the plain
// message box: the window layer installs the real box as the handler at
// initialisation; until then the message goes to standard error.
#pragma once

#include <functional>
#include <string>

// Modal, information icon, empty title, the message as its only text, OK.
void ShowMessage(const std::string& message);
void SetShowMessageHandler(std::function<void(const std::string&)> handler);
