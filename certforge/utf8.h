/*
 * \brief  Check of text that must be UTF-8
 */

#ifndef _CERTFORGE__UTF8_H_
#define _CERTFORGE__UTF8_H_

/**
 * Whether the NUL-terminated 'text' is well-formed UTF-8
 *
 * Overlong forms, UTF-16 surrogates and code points beyond U+10FFFF are
 * not, as a certificate's UTF8String must not hold them.
 */
bool valid_utf8(char const *text);

#endif /* _CERTFORGE__UTF8_H_ */
