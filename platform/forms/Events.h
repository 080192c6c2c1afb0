// What the windows' event handlers receive: the kinds of handler that a
// description can bind, and the values they are passed.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// Modifier keys held while a key event arrives.
struct TShiftState {
  bool Shift = false, Ctrl = false, Alt = false;
};

struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TColumn;

// What the grid passes to a cell-drawing handler.
struct TDrawCellInfo {
  TRect Rect;
  int DataCol = 0;
  TColumn* Column = nullptr;
  int State = 0;
};

// The kinds of handler a description can bind, by the event they serve.
using TNotifyHandler = std::function<void()>;
using TKeyHandler = std::function<void(std::uint16_t& key, TShiftState shift)>;
using TCloseHandler = std::function<void(TCloseAction& action)>;
using TDrawColumnCellHandler =
    std::function<void(const TRect& rect, int dataCol, TColumn& column, int state)>;
using THandler = std::variant<TNotifyHandler, TKeyHandler, TCloseHandler, TDrawColumnCellHandler>;
