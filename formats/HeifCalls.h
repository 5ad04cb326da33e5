// The libheif calls of the HEIF codec, each through the address looked up on first use (see
// formats/LazyLibrary.h). Included after libheif's own header.
#pragma once

#include "formats/LazyLibrary.h"

// Replaces libheif's function names with calls through addresses found by dlsym. In each expansion
// a lambda keeps the address in its own static, so a place of use looks its function up once, and
// the name itself appears only inside decltype and as a string, which needs nothing from the
// linker. These names are object-like macros, so they are replaced even without parentheses, and
// libheif's own declarations would be rewritten too if its header came later. RequireLibrary must
// succeed first: with the library not open, Symbol gives nullptr and the call goes through it.
#define heif_context_alloc LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_alloc)
#define heif_context_free LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_free)
#define heif_context_get_image_handle LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_get_image_handle)
#define heif_context_get_list_of_top_level_image_IDs LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_get_list_of_top_level_image_IDs)
#define heif_context_get_number_of_top_level_images LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_get_number_of_top_level_images)
#define heif_context_get_primary_image_ID LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_get_primary_image_ID)
// The context reads straight from the caller's buffer, which must therefore stay alive and
// unchanged until the context is freed.
#define heif_context_read_from_memory_without_copy LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_read_from_memory_without_copy)
#define heif_context_set_max_decoding_threads LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_set_max_decoding_threads)
#define heif_context_set_maximum_image_size_limit LUMACREST_LAZY_CALL(HeifLibrary(), heif_context_set_maximum_image_size_limit)
// The decoded image is an object of its own, released with heif_image_release apart from the
// handle it came from.
#define heif_decode_image LUMACREST_LAZY_CALL(HeifLibrary(), heif_decode_image)
#define heif_decoding_options_alloc LUMACREST_LAZY_CALL(HeifLibrary(), heif_decoding_options_alloc)
#define heif_decoding_options_free LUMACREST_LAZY_CALL(HeifLibrary(), heif_decoding_options_free)
#define heif_image_get_bits_per_pixel_range LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_get_bits_per_pixel_range)
#define heif_image_get_height LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_get_height)
// The pointer belongs to the image and ends with it; rows are stepped by the returned stride,
// which can exceed the width's bytes.
#define heif_image_get_plane_readonly LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_get_plane_readonly)
#define heif_image_get_width LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_get_width)
#define heif_image_handle_get_color_profile_type LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_get_color_profile_type)
#define heif_image_handle_get_height LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_get_height)
#define heif_image_handle_get_luma_bits_per_pixel LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_get_luma_bits_per_pixel)
#define heif_image_handle_get_raw_color_profile LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_get_raw_color_profile)
#define heif_image_handle_get_raw_color_profile_size LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_get_raw_color_profile_size)
#define heif_image_handle_get_width LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_get_width)
#define heif_image_handle_has_alpha_channel LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_has_alpha_channel)
#define heif_image_handle_is_premultiplied_alpha LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_is_premultiplied_alpha)
#define heif_image_handle_release LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_handle_release)
#define heif_image_release LUMACREST_LAZY_CALL(HeifLibrary(), heif_image_release)
