/*
 * \brief  Compiler settings shared by the SDK headers
 */

#ifndef _az_CFG_H
#define _az_CFG_H

/* results that callers must look at */
#if defined(__GNUC__) || defined(__clang__)
#define AZ_NODISCARD __attribute__((warn_unused_result))
#else
#define AZ_NODISCARD
#endif

#define AZ_INLINE static inline

#endif /* _az_CFG_H */
