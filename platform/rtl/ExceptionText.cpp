/*
 * Turns any exception into a kind and a message by rethrowing it and catching it by type.
 */
#include "platform/rtl/ExceptionText.h"

#include <glibmm/exception.h>

#include <new>

#include "platform/rtl/SysUtils.h"

// The clauses are tried in order, so EAbort is checked before Exception and std::bad_alloc before
// std::exception. Only EAbort comes back with Silent set.
TExceptionInfo DescribeException(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const EAbort& ex) {
    return {ex.ClassName(), ex.Message(), true};
  } catch (const Exception& ex) {
    return {ex.ClassName(), ex.Message()};
  } catch (const Glib::Exception& ex) {
    return {"EExternal", ex.what()};
  } catch (const std::bad_alloc&) {
    // An allocation that failed reads as the platform's own text for it.
    return {"EOutOfMemory", "Out of memory"};
  } catch (const std::exception& ex) {
    return {"Exception", ex.what()};
  } catch (...) {
    return {"Exception", "Unknown exception"};
  }
}

std::string ExceptionMessage(const std::exception_ptr& e) {
  return DescribeException(e).Message;
}
