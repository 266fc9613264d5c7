/*
 * Holds the client-side validation JavaScript as four fixed raw string literals and appends one
 * group to a page's script text on request. appendClientLibraryGroup maps a ClientLibraryGroup
 * number to the append function of that group, and each append function adds its literal unchanged
 * to the end of the caller's text. Each group calls only functions of its own literal, so any
 * group may be written without the others. Appending a group twice writes its functions twice.
 */
#include "server/runtime/client_library.h"

namespace {

// Shows error_message in an alert box and returns false; the form, field and value arguments are
// not used.
const char kOnError[] =
    R"js(function _Zarv_onError(form_object, input_object, object_value, error_message)
{
  alert(error_message);
  return false;
}
)js";

// Types other than these four give no answer (the check then fails).
const char kHasValue[] = R"js(function _Zarv_hasValue(obj, obj_type)
{
  if (obj_type == "TEXT" || obj_type == "PASSWORD")
  {
    if (obj == null || obj.value == null || obj.value.length == 0)
      return false;
    return true;
  }
  if (obj_type == "SELECT")
  {
    for (var i = 0; i < obj.length; i++)
    {
      if (obj.options[i].selected)
        return true;
    }
    return false;
  }
  if (obj_type == "RADIO" || obj_type == "CHECKBOX")
  {
    for (var i = 0; i < obj.length; i++)
    {
      if (obj[i].checked)
        return true;
    }
    return false;
  }
}
)js";

// Formats are runs of m, d and y; any other character divides them. A
// value longer than its format reads fails; a two-digit year below 50 is
// in the 2000s.
const char kDateNumber[] = R"js(function _Zarv_leapyear(year)
{
  if ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)
    return true;
  return false;
}

function _Zarv_checkyear(sYear)
{
  if (sYear == null || sYear == 0)
    return false;
  if (!_Zarv_checkinteger(sYear))
    return false;
  if (!_Zarv_checkrange(sYear, 0, null))
    return false;
  if (sYear.length > 4)
    return false;
  return true;
}

function _Zarv_checkmonth(sYear, sMonth)
{
  if (sMonth == null || sMonth == 0)
    return false;
  if (!_Zarv_checkinteger(sMonth))
    return false;
  if (!_Zarv_checkrange(sMonth, 1, 12))
    return false;
  return true;
}

function _Zarv_monthdays(sYear, sMonth)
{
  if (sMonth == null || sMonth == 0)
    return false;
  var month = eval(sMonth);
  if (month == 1 || month == 3 || month == 5 || month == 7 || month == 8 || month == 10 || month == 12)
    return 31;
  if (month == 4 || month == 6 || month == 9 || month == 11)
    return 30;
  if (_Zarv_leapyear(eval(sYear)))
    return 29;
  return 28;
}

function _Zarv_skipover_letter(fmt, from, letter)
{
  while (from < fmt.length && fmt.charAt(from) == letter)
    from++;
  return from;
}

function _Zarv_skipto_letter(value, from, letter)
{
  while (from < value.length && value.charAt(from) != letter)
    from++;
  return from;
}

function _Zarv_checkdate_onfmt(object_value, fmt)
{
  var fmt_index = 0;
  var val_index = 0;
  var divider = null;
  var sMonth = null, sDay = null, sYear = null;
  var has_month = false, has_day = false, has_year = false;
  while (fmt_index < fmt.length)
  {
    var letter = fmt.charAt(fmt_index);
    if (letter != "m" && letter != "d" && letter != "y")
      return false;
    var i = _Zarv_skipover_letter(fmt, fmt_index + 1, letter);
    var n = i - fmt_index;
    if (i < fmt.length)
      divider = fmt.charAt(i);
    var j = _Zarv_skipto_letter(object_value, val_index, divider);
    var part = object_value.substring(val_index, j);
    if (letter == "m")
    {
      sMonth = part;
      has_month = true;
    }
    else if (letter == "d")
    {
      sDay = part;
      has_day = true;
    }
    else
    {
      if ((n >= 4 && part.length != 4) || (n < 4 && part.length > 2))
        return false;
      sYear = part;
      has_year = true;
    }
    fmt_index = i + 1;
    val_index = j + 1;
  }
  if (val_index < object_value.length)
    return false;
  if (has_year)
  {
    if (!_Zarv_checkyear(sYear))
      return false;
    if (sYear.length < 3)
    {
      var short_year = parseInt(sYear, 10);
      sYear = short_year < 50 ? 2000 + short_year : 1900 + short_year;
    }
  }
  else
  {
    sYear = new Date().getYear();
  }
  if (!has_month)
    return false;
  if (!_Zarv_checkmonth(sYear, sMonth))
    return false;
  if (has_day)
  {
    if (!_Zarv_checkinteger(sDay))
      return false;
    if (!_Zarv_checkrange(sDay, 1, _Zarv_monthdays(sYear, sMonth)))
      return false;
  }
  return true;
}

function _Zarv_checkdate(object_value, date_fmt)
{
  if (object_value == null || object_value.length == 0)
    return true;
  var bar = date_fmt.indexOf("|");
  if (bar >= 0)
  {
    if (_Zarv_checkdate_onfmt(object_value, date_fmt.substring(0, bar)))
      return true;
    return _Zarv_checkdate(object_value, date_fmt.substring(bar + 1));
  }
  return _Zarv_checkdate_onfmt(object_value, date_fmt);
}

function _Zarv_checknumber(object_value)
{
  if (object_value == null || object_value.length == 0)
    return true;
  var start_format = " .+-0123456789";
  var number_format = " .0123456789";
  var decimal = false;
  var digits = false;
  var trailing_blank = false;
  var check_char = start_format.indexOf(object_value.charAt(0));
  if (check_char == 1)
    decimal = true;
  else if (check_char < 1)
    return false;
  for (var i = 1; i < object_value.length; i++)
  {
    check_char = number_format.indexOf(object_value.charAt(i));
    if (check_char < 0)
      return false;
    if (check_char == 1)
    {
      if (decimal)
        return false;
      decimal = true;
    }
    else if (check_char == 0)
    {
      if (decimal || digits)
        trailing_blank = true;
    }
    else
    {
      if (trailing_blank)
        return false;
      digits = true;
    }
  }
  return true;
}

function _Zarv_numberrange(object_value, min_value, max_value)
{
  if (min_value != null && object_value < min_value)
    return false;
  if (max_value != null && object_value > max_value)
    return false;
  return true;
}

function _Zarv_checkinteger(object_value)
{
  if (object_value == null || object_value.length == 0)
    return true;
  if (object_value.indexOf(".", 1) >= 0)
    return false;
  return _Zarv_checknumber(object_value);
}

function _Zarv_checkrange(object_value, min_value, max_value)
{
  if (object_value == null || object_value.length == 0)
    return true;
  if (!_Zarv_checknumber(object_value))
    return false;
  return _Zarv_numberrange(eval(object_value), min_value, max_value);
}
)js";

// Mask classes: 0 a digit, C a printable character, A a letter or digit, Z a
// letter; ?, c, a and z a run of the same. Any other mask character matches
// itself (a backslash too: there is no escape character here).
const char kMask[] = R"js(function _Zarv_ismaskchar(mask_char, type)
{
  if (type == 0)
    return mask_char == "0" || mask_char == "C" || mask_char == "A" || mask_char == "Z";
  return mask_char == "?" || mask_char == "c" || mask_char == "a" || mask_char == "z";
}

function _Zarv_isvalidchar(mask_char, char_value)
{
  if (char_value == null)
    return false;
  if (mask_char == "0" || mask_char == "?")
    return char_value >= "0" && char_value <= "9";
  if (mask_char == "C" || mask_char == "c")
    return (char_value >= " " && char_value <= "~") || (char_value >= "\u0080" && char_value <= "\u00FF");
  if (mask_char == "A" || mask_char == "a")
    return (char_value >= "A" && char_value <= "Z") || (char_value >= "a" && char_value <= "z") || (char_value >= "0" && char_value <= "9");
  if (mask_char == "Z" || mask_char == "z")
    return (char_value >= "A" && char_value <= "Z") || (char_value >= "a" && char_value <= "z");
}

function _Zarv_checksubmask(object_value, mask)
{
  if (mask == null || mask.length == 0)
    return object_value == null || object_value.length == 0;
  var vp = object_value.length > 0 ? object_value.charAt(0) : null;
  var left_value = object_value.substring(1);
  var fp = mask.charAt(0);
  var leftmask = mask.substring(1);
  if (_Zarv_ismaskchar(fp, 0))
  {
    if (_Zarv_isvalidchar(fp, vp))
      return _Zarv_checksubmask(left_value, leftmask);
    return false;
  }
  if (_Zarv_ismaskchar(fp, 1))
  {
    if (_Zarv_checksubmask(object_value, leftmask))
      return true;
    if (_Zarv_isvalidchar(fp, vp))
      return _Zarv_checksubmask(left_value, mask);
    return false;
  }
  if (fp == vp)
    return _Zarv_checksubmask(left_value, leftmask);
  return false;
}

function _Zarv_checkmask(object_value, mask)
{
  if (object_value == null || object_value.length == 0)
    return true;
  if (mask == null || mask.length == 0)
    return false;
  var bar = mask.indexOf("|");
  if (bar >= 0)
  {
    if (_Zarv_checksubmask(object_value, mask.substring(0, bar)))
      return true;
    return _Zarv_checkmask(object_value, mask.substring(bar + 1));
  }
  return _Zarv_checksubmask(object_value, mask);
}
)js";

}  // namespace

// The literal is appended as it stands. Nothing checks whether the text already holds it, so
// writing each group only once per page is up to the caller.
void appendOnErrorLibrary(vxstring& text) {
    text += kOnError;
}
// The written function checks TEXT and PASSWORD fields for a non-empty value, treating a null
// field or null value as empty. A SELECT passes when any option is selected, and a RADIO or
// CHECKBOX group passes when any member is checked.
void appendHasValueLibrary(vxstring& text) {
    text += kHasValue;
}
// The date check splits the value at the character that follows each format run. For example,
// "2/29/04" against "m/d/yy" reads "2", "29" and "04"; the year becomes 2004 before the day is
// checked, so the 29 fits that leap February. "|" lists alternative formats, tried left to right.
// In the number check, a blank after a digit or dot ends the number, so "3.5 " passes and "3.5 1"
// fails. An empty value passes every check of this group.
void appendDateNumberLibrary(vxstring& text) {
    text += kDateNumber;
}
// In the written mask functions, a run class such as ? first tries matching nothing and then one
// more character. For example, "123-x" fits "0?-Z": 0 takes "1", ? takes "23", "-" matches itself
// and Z takes "x". A value that ends early meets a null character, which no class accepts. An
// empty value passes, but a value with an empty mask fails. "|" separates alternative masks, tried
// left to right.
void appendMaskLibrary(vxstring& text) {
    text += kMask;
}

// The numbers match the enumerators of ClientLibraryGroup, one case each.
void appendClientLibraryGroup(int group, vxstring& text) {
    switch (group) {
        case LIBRARY_ON_ERROR:
            appendOnErrorLibrary(text);
            break;
        case LIBRARY_HAS_VALUE:
            appendHasValueLibrary(text);
            break;
        case LIBRARY_DATE_NUMBER:
            appendDateNumberLibrary(text);
            break;
        case LIBRARY_MASK:
            appendMaskLibrary(text);
            break;
        // An unknown number raises no error and returns nothing to tell the caller.
        default:
            break;
    }
}
