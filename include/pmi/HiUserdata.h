// The count of user-data hand-overs between images.
#pragma once

// How many times an image has handed its user data to the image that already stood for
// its object (a create answered with another instance). A copy of a user-data value is
// still the image's only while this count is unchanged (and the image has no replacement).
unsigned long long hi_userdata_moves();
