/* Statuses of the big-number entries: the key engine's signed 32-bit statuses.
 *
 *   PKE_STATUS_OK                 0       success
 *   PKE_STATUS_FAILURE       -80001       the operation has no result: division by Z = 0
 *                                         (the point at infinity has no affine form), or Z
 *                                         has no inverse modulo p
 *   PKE_STATUS_INVALID_PARAMETER -80002   a null pointer, a length of 0 or a length beyond
 *                                         the largest supported modulus
 *   PKE_STATUS_NO_MEMORY     -80004       the working memory could not be allocated
 *   PKE_STATUS_BAD_FORMAT    -80006       a modulus that is even, 0 or 1, or an operand that
 *                                         does not fit below the modulus
 */
#ifndef RYN_PKESTATUS_H
#define RYN_PKESTATUS_H

#define PKE_STATUS_OK 0
#define PKE_STATUS_FAILURE (-80001)
#define PKE_STATUS_INVALID_PARAMETER (-80002)
#define PKE_STATUS_NO_MEMORY (-80004)
#define PKE_STATUS_BAD_FORMAT (-80006)

#endif
