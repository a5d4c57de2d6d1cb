// String-table ids of the engine (QnTarvel.strings).
#pragma once
