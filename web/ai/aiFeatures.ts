// Registers the AI features in the chat pages' places: handing a message to the AI.
import { menuFeatures } from "../chat/menuActions";
import { openHandToAiDialog } from "./AiTasks";

menuFeatures.handToAi = (roomId, event, toast) => openHandToAiDialog(roomId, event, toast);
