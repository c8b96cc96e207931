#pragma once

namespace ktr {

// The embedding status screen ("EmbeddingStatusPage") and the face-recognition worker holders,
// which the synchronisation's follow-up and the model's worker shutdown reach through hooks.
void installEmbeddingStatusArea();

}  // namespace ktr
